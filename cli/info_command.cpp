// spinvert-cli info and genres.
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/stream_info.h"
#include "analysis/text_encoding.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/report.h"
#include "platform/platform.h"

namespace spinvert::cli {

namespace {

constexpr const char* kInfoUsage =
    "Usage: spinvert-cli info [--json] FILE...\n"
    "\n"
    "Analyses each FILE and prints its path, its ID3v1 tag and its stream\n"
    "properties. With --json, prints one JSON object per line per file.\n"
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

}  // namespace

std::string TagSummary(const TMPEGAudio& analyser) {
  const AudioFileInfo& info = analyser.Info;
  std::string text;
  const auto line = [&text](const char* label, std::string_view latin1) {
    text += label;
    text += Latin1ToUtf8(latin1);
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
  return IsValidUtf8(path) ? path : Latin1ToUtf8(path);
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
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::fputs(kInfoUsage, stdout);
      return 0;
    } else if (!optionsEnded && arg == "--json") {
      json = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "spinvert-cli info: unknown option '%s'\n%s", arg.c_str(), kInfoUsage);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "spinvert-cli info: no file given\n%s", kInfoUsage);
    return 2;
  }

  int status = 0;
  std::string out;
  for (const std::string& file : files) {
    TMPEGAudio analyser;
    Analyse(analyser, file);
    if (!analyser.IsValid()) status = 1;
    if (json) {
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
