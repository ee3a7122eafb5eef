// spinvert-cli info and genres.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/stream_info.h"
#include "analysis/text_encoding.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/json.h"
#include "cli/report.h"
#include "platform/platform.h"
#include "templates/expander.h"
#include "templates/macros.h"

namespace spinvert::cli {

namespace {

constexpr const char* kInfoUsage =
    "Usage: spinvert-cli info [--json | --format TEMPLATE] [--from LIST] FILE...\n"
    "       spinvert-cli info --keywords\n"
    "\n"
    "Analyses each FILE and prints its path, its ID3v1 tag and its stream\n"
    "properties. A FILE that is a folder gives every song beneath it (.mp3,\n"
    ".mp2, .mp1 in any case, natural order, hidden names skipped); \"-\" reads\n"
    "a list of files from standard input, one per line (\"#\" lines are\n"
    "comments), and --from LIST reads one from the file LIST.\n"
    "With --json, prints one JSON object per line per file.\n"
    "With --format, prints TEMPLATE expanded for each file, one line per file:\n"
    "items such as %A,T% or %T,R,20% name a keyword, then alignment (L, R, C,\n"
    "T as is), width, fill character and case (N, U, L, F, C); %% gives %.\n"
    "  --format '%A,T% - %T,T% (%DF,T%)'   artist, title and duration\n"
    "Output is UTF-8: tag texts are converted from ISO-8859-1, names and the\n"
    "template read as UTF-8, and widths count characters. A byte of a name\n"
    "that is not UTF-8 shows as U+FFFD; control characters in names and tags\n"
    "show as escapes (\\n, \\x1B); zero bytes padding tag fields are left out.\n"
    "--keywords lists the keywords: long and short name, default width and\n"
    "alignment, group and description.\n"
    "Exit status: 0 when every file is a valid MPEG audio stream, 1 when any\n"
    "is not (each named on stderr), 2 for bad usage.\n";

std::string InfoJson(const TMPEGAudio& analyser) {
  const AudioFileInfo& info = analyser.Info;
  return JsonObject()
      .AddPath("FileName", info.FileName)
      .Add("FileLength", info.FileLength)
      .Add("Duration", std::int64_t{info.Duration})
      .Add("Version", std::int64_t{info.Version})
      .Add("Layer", std::int64_t{info.Layer})
      .Add("SampleRate", std::int64_t{info.SampleRate})
      .Add("BitRate", std::int64_t{info.BitRate})
      .Add("Mode", std::int64_t{info.Mode})
      .Add("Copyright", std::int64_t{info.Copyright})
      .Add("Original", std::int64_t{info.Original})
      .Add("ErrorProt", std::int64_t{info.ErrorProt})
      .Add("Padding", std::int64_t{info.Padding})
      .Add("FrameLength", std::int64_t{info.FrameLength})
      .Add("FileDate", std::int64_t{info.FileDate})
      .Add("VolumeLabel", info.VolumeLabel.view())
      .Add("TagHeader", info.TagHeader.view())
      .Add("Title", info.Title.view())
      .Add("Artist", info.Artist.view())
      .Add("Album", info.Album.view())
      .Add("Year", info.Year.view())
      .Add("Comment", info.Comment.view())
      .Add("Genre", std::int64_t{info.Genre})
      .Add("Track", std::int64_t{info.Track})
      .Add("FirstFrameOffset", analyser.FirstFrameOffset)
      .AddBool("IsValid", analyser.IsValid())
      .str();
}

// The keyword table: long and short name, default width and alignment,
// group and description.
void PrintKeywords() {
  const TMacroDefinitions& table = Macros();
  std::printf("%-26s %-6s %5s %-5s %-16s %s\n", "KEYWORD", "SHORT", "WIDTH", "ALIGN", "GROUP",
              "DESCRIPTION");
  for (int i = 0; i < table.Count(); ++i) {
    const TMacro& m = table.Items(i);
    std::printf("%-26s %-6s %5d %-5c %-16s %s\n", m.LongName.c_str(), m.ShortName.c_str(),
                static_cast<int>(m.DefaultWidth), m.DefaultAlign, m.Group.c_str(),
                m.Description.c_str());
  }
}

}  // namespace

std::string TagSummary(const TMPEGAudio& analyser) {
  const AudioFileInfo& info = analyser.Info;
  std::string text;
  // Zero bytes pad the fixed-size fields and are dropped, never taken for
  // the end of the text: a year of four zeros still leaves the lines after
  // it. Other control characters are shown escaped.
  const auto line = [&text](const char* label, std::string_view latin1) {
    std::string field;
    field.reserve(latin1.size());
    for (const char c : latin1) {
      if (c != '\0') field += c;
    }
    text += label;
    text += DisplayText(Latin1ToUtf8(field));
    text += '\n';
  };
  if (!analyser.HasTag()) {
    text += "Tag: none\n";
    line("Title: ", info.Title);
    return text;
  }
  line("Title: ", info.Title);
  line("Artist: ", info.Artist);
  line("Album: ", info.Album);
  line("Year: ", info.Year);
  line("Comment: ", info.Comment);
  text += "Track: " + std::to_string(info.Track) + "\n";
  text += "Genre: " + std::to_string(info.Genre) + " (" + std::string(analyser.GenreText()) + ")\n";
  return text;
}

std::string DisplayPath(const std::string& path) {
  return DisplayText(path);
}

namespace {

// Analyses `file`; a file that gives no valid record is named on stderr
// once, whether or not the scan asked its error callback.
void Analyse(TMPEGAudio& analyser, const std::string& file) {
  bool reported = false;
  analyser.ErrorCallback = [&reported, ask = analyser.ErrorCallback](const AudioFileInfo& info) {
    reported = true;
    return ask ? ask(info) : std::uint16_t{kAnswerIgnore};
  };
  analyser.SetFileName(file);
  if (!analyser.IsValid() && !reported) {
    std::fprintf(stderr, "spinvert-cli: %s: %s\n", DisplayPath(analyser.Info.FileName).c_str(),
                 AnalysisFailureReason(analyser.Info).c_str());
  }
}

}  // namespace

int RunInfo(Args args) {
  bool json = false;
  std::optional<std::string> format;
  std::vector<std::string> files;
  std::vector<std::string> lists;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && (arg == "--help" || arg == "-h")) {
      std::fputs(kInfoUsage, stdout);
      return 0;
    } else if (!options_ended && arg == "--json") {
      json = true;
    } else if (!options_ended && arg == "--keywords") {
      PrintKeywords();
      return 0;
    } else if (!options_ended && arg == "--format") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "spinvert-cli info: --format needs a template\n%s", kInfoUsage);
        return 2;
      }
      format = args[++i];
    } else if (!options_ended && arg == "--from") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "spinvert-cli info: --from needs a file\n%s", kInfoUsage);
        return 2;
      }
      lists.push_back(args[++i]);
    } else if (!options_ended && arg.starts_with("--from=")) {
      lists.push_back(arg.substr(std::string_view("--from=").size()));
    } else if (!options_ended && arg.starts_with("--format=")) {
      format = arg.substr(std::string_view("--format=").size());
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "spinvert-cli info: unknown option '%s'\n%s", DisplayPath(arg).c_str(),
                   kInfoUsage);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (json && format) {
    std::fprintf(stderr, "spinvert-cli info: --format and --json exclude each other\n%s",
                 kInfoUsage);
    return 2;
  }
  if (files.empty() && lists.empty()) {
    std::fprintf(stderr, "spinvert-cli info: no file given\n%s", kInfoUsage);
    return 2;
  }

  int status = 0;
  const GatheredInputs gathered = GatherInputs(files, lists, InputKind::kAnyFile);
  for (const InputProblem& problem : gathered.problems) {
    std::fprintf(stderr, "spinvert-cli: %s%s: %s\n", problem.warning ? "warning: " : "",
                 DisplayPath(problem.path).c_str(), problem.reason.c_str());
    if (!problem.warning) status = 1;
  }
  std::string out;
  for (const InputSong& song : gathered.songs) {
    const std::string& file = song.path;
    TMPEGAudio analyser;
    Analyse(analyser, file);
    if (!analyser.IsValid()) status = 1;
    if (format) {
      // Well-formed UTF-8 already, values' control characters escaped; the
      // template's own line breaks and tabs stay.
      out += ExpandTemplate(*format, &analyser);
      out += '\n';
    } else if (json) {
      out += InfoJson(analyser);
      out += '\n';
    } else {
      out += "File: " + DisplayPath(analyser.Info.FileName) + "\n";
      out += TagSummary(analyser);
      if (analyser.IsValid()) {
        for (const std::string& streamLine : StreamInfoLines(analyser.Info)) {
          out += streamLine + "\n";
        }
      } else {
        out += "Not a valid MPEG audio stream\n";
      }
      out += "\n";
    }
    // Output is collected and written in large pieces: thousands of files
    // should not cost thousands of small writes.
    if (out.size() > 64 * 1024) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}

int RunGenres(Args args) {
  if (!args.empty()) {
    if (args.front() == "--help" || args.front() == "-h") {
      std::puts("Usage: spinvert-cli genres\n\nLists the ID3v1 genres: code and name.");
      return 0;
    }
    std::fputs("spinvert-cli genres: takes no arguments\n", stderr);
    return 2;
  }
  for (std::size_t code = 0; code < GenreNames.size(); ++code) {
    std::printf("%3zu %.*s\n", code, static_cast<int>(GenreNames[code].size()),
                GenreNames[code].data());
  }
  return 0;
}

}  // namespace spinvert::cli
