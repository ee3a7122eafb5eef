// spinvert-cli info and genres.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/song_tags.h"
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
    "Analyses each FILE and prints its path, its tags and its stream\n"
    "properties. The ID3v2, APE and ID3v1 tags are merged field by field\n"
    "(ID3v2 first, then APE, then ID3v1): \"Tags: ID3v2.4, ID3v1\" names the\n"
    "tags present, each field says where it came from, and the ID3v1 lines\n"
    "as the analyser reads them follow.\n"
    "A FILE that is a folder gives every song beneath it (.mp3,\n"
    ".mp2, .mp1 in any case, natural order, hidden names skipped); \"-\" reads\n"
    "a list of files from standard input, one per line (\"#\" lines are\n"
    "comments), and --from LIST reads one from the file LIST.\n"
    "With --json, prints one JSON object per line per file (schema_version 1,\n"
    "described in spinvert-cli(1)): null for what is missing, bit_rate null\n"
    "and vbr true for VBR, the file time as ISO 8601 with its UTC offset,\n"
    "the merged tags in \"tags\" and the ID3v1 fields in \"id3v1\".\n"
    "With --format, prints TEMPLATE expanded for each file, one line per file:\n"
    "items such as %A,T% or %T,R,20% name a keyword, then alignment (L, R, C,\n"
    "T as is), width, fill character and case (N, U, L, F, C); %% gives %.\n"
    "  --format '%A,T% - %T,T% (%DF,T%)'   artist, title and duration\n"
    "Output is UTF-8: tag texts are converted from ISO-8859-1, names and the\n"
    "template read as UTF-8. Widths count terminal columns: wide (CJK)\n"
    "characters two, combining marks none; a cut splits no character or\n"
    "escape. A byte of a name that is not UTF-8 shows as U+FFFD; control\n"
    "characters in names and tags show as escapes (\\n, \\x1B); zero bytes\n"
    "padding tag fields are left out.\n"
    "--keywords lists the keywords: long and short name, default width and\n"
    "alignment, group and description.\n"
    "Exit status: 0 when every file is a valid MPEG audio stream, 1 when any\n"
    "is not (each named on stderr), 2 for bad usage.\n";

const char* ChannelModeName(std::uint8_t mode) {
  static constexpr const char* kNames[] = {"stereo", "joint stereo", "dual channel", "mono"};
  return mode < 4 ? kNames[mode] : "unknown";
}

std::string SourceJson(TagSource source) {
  return source == TagSource::kNone ? "null" : JsonUtf8String(TagSourceName(source));
}

std::string JsonStringArray(const std::vector<std::string>& texts) {
  std::string array = "[";
  for (const std::string& text : texts) {
    if (array.size() > 1) array += ", ";
    array += JsonUtf8String(text);
  }
  return array + "]";
}

// The merged tags: every field (null when no tag holds it), the tag each
// came from, the tags present, the cover and what was left out.
std::string TagsJson(const SongTags& tags) {
  const std::string sources = JsonStringArray(tags.sources);
  const auto number = [](JsonObject& o, const char* key, unsigned value) -> JsonObject& {
    return value != 0 ? o.Add(key, std::int64_t{value}) : o.AddNull(key);
  };
  JsonObject object;
  object.AddRaw("sources", sources)
      .AddUtf8OrNull("title", tags.title.text)
      .AddUtf8OrNull("artist", tags.artist.text)
      .AddUtf8OrNull("album", tags.album.text)
      .AddUtf8OrNull("album_artist", tags.album_artist.text)
      .AddUtf8OrNull("date", tags.year.text)
      .AddUtf8OrNull("genre", tags.genre.text)
      .AddUtf8OrNull("comment", tags.comment.text);
  number(object, "track", tags.track.number);
  number(object, "track_total", tags.track.total);
  number(object, "disc", tags.disc.number);
  number(object, "disc_total", tags.disc.total);
  if (tags.picture.present) {
    object.AddRaw("picture", JsonObject()
                                 .Add("type", std::int64_t{tags.picture.type})
                                 .AddUtf8("type_name", tags.picture.type_name)
                                 .AddUtf8OrNull("mime", tags.picture.mime)
                                 .Add("size", static_cast<std::int64_t>(tags.picture.size))
                                 .str());
  } else {
    object.AddNull("picture");
  }
  object.AddRaw("from", JsonObject()
                            .AddRaw("title", SourceJson(tags.title.source))
                            .AddRaw("artist", SourceJson(tags.artist.source))
                            .AddRaw("album", SourceJson(tags.album.source))
                            .AddRaw("album_artist", SourceJson(tags.album_artist.source))
                            .AddRaw("date", SourceJson(tags.year.source))
                            .AddRaw("genre", SourceJson(tags.genre.source))
                            .AddRaw("comment", SourceJson(tags.comment.source))
                            .AddRaw("track", SourceJson(tags.track.source))
                            .AddRaw("disc", SourceJson(tags.disc.source))
                            .str());
  object.AddRaw("warnings", JsonStringArray(tags.warnings));
  return object.str();
}

// The ID3v1 tag as the analyser reads it (ISO-8859-1 as UTF-8, the zero
// bytes that pad a field left out), or null without one.
std::string Id3v1Json(const TMPEGAudio& analyser) {
  if (!analyser.HasTag()) return "null";
  const AudioFileInfo& info = analyser.Info;
  const auto text = [](std::string_view latin1) {
    std::string field;
    for (const char c : latin1) {
      if (c != '\0') field += c;
    }
    return Latin1ToUtf8(field);
  };
  JsonObject object;
  object.AddUtf8("title", text(info.Title))
      .AddUtf8("artist", text(info.Artist))
      .AddUtf8("album", text(info.Album))
      .AddUtf8("year", text(info.Year))
      .AddUtf8("comment", text(info.Comment));
  if (info.Track != 0) {
    object.Add("track", std::int64_t{info.Track});
  } else {
    object.AddNull("track");
  }
  if (info.Genre != kNoGenre) {
    object.Add("genre", std::int64_t{info.Genre}).AddUtf8("genre_name", analyser.GenreText());
  } else {
    object.AddNull("genre").AddNull("genre_name");
  }
  return object.str();
}

std::string InfoJson(const TMPEGAudio& analyser) {
  const AudioFileInfo& info = analyser.Info;
  const bool valid = analyser.IsValid();
  JsonObject object;
  object.Add("schema_version", std::int64_t{kJsonSchemaVersion})
      .AddPath("path", info.FileName)
      .AddBool("path_latin1", !IsValidUtf8(info.FileName))
      .Add("size",
           info.FileLength > 0 ? info.FileLength : platform::FileSize(info.FileName).value_or(0))
      .AddUtf8OrNull("modified", platform::FileModifiedIso8601(info.FileName))
      .AddUtf8OrNull("volume_label", info.VolumeLabel.view())
      .AddBool("valid", valid);
  if (valid) {
    const bool vbr = info.BitRate == -1;
    object.Add("duration", std::int64_t{info.Duration});
    if (info.Version == 3) {
      object.AddNumber("mpeg_version", 2.5);
    } else {
      object.Add("mpeg_version", std::int64_t{info.Version});
    }
    object.Add("layer", std::int64_t{info.Layer}).Add("sample_rate", std::int64_t{info.SampleRate});
    if (vbr) {
      object.AddNull("bit_rate");
    } else {
      object.Add("bit_rate", std::int64_t{info.BitRate});
    }
    object.AddBool("vbr", vbr)
        .AddUtf8("channel_mode", ChannelModeName(info.Mode))
        .Add("channels", std::int64_t{info.Mode == 3 ? 1 : 2})
        .AddBool("copyright", info.Copyright != 0)
        .AddBool("original", info.Original != 0)
        .AddBool("crc", info.ErrorProt != 0)
        .AddBool("padding", info.Padding != 0)
        .Add("frame_length", std::int64_t{info.FrameLength})
        .Add("first_frame_offset", analyser.FirstFrameOffset);
  } else {
    for (const char* key : {"duration", "mpeg_version", "layer", "sample_rate", "bit_rate", "vbr",
                            "channel_mode", "channels", "copyright", "original", "crc", "padding",
                            "frame_length", "first_frame_offset"}) {
      object.AddNull(key);
    }
  }
  return object.AddRaw("tags", TagsJson(analyser.Tags()))
      .AddRaw("id3v1", Id3v1Json(analyser))
      .str();
}

// The merged tags as text lines: the tags present, then each field that
// holds a value with the tag it came from.
std::string MergedTagLines(const SongTags& tags) {
  std::string text = "Tags: ";
  if (tags.sources.empty()) text += "none";
  for (std::size_t i = 0; i < tags.sources.size(); ++i) {
    text += (i == 0 ? "" : ", ") + tags.sources[i];
  }
  text += '\n';
  const auto line = [&text](const char* label, const std::string& value, TagSource source) {
    if (value.empty()) return;
    text += std::string("  ") + label + ": " + DisplayText(value) + " (" + TagSourceName(source) +
            ")\n";
  };
  const auto pair = [](const TagNumber& n) {
    if (n.number == 0 && n.total == 0) return std::string();
    return (n.number != 0 ? std::to_string(n.number) : std::string("?")) +
           (n.total != 0 ? "/" + std::to_string(n.total) : std::string());
  };
  line("Title", tags.title.text, tags.title.source);
  line("Artist", tags.artist.text, tags.artist.source);
  line("Album", tags.album.text, tags.album.source);
  line("Album artist", tags.album_artist.text, tags.album_artist.source);
  line("Date", tags.year.text, tags.year.source);
  line("Genre", tags.genre.text, tags.genre.source);
  line("Comment", tags.comment.text, tags.comment.source);
  line("Track", pair(tags.track), tags.track.source);
  line("Disc", pair(tags.disc), tags.disc.source);
  if (tags.picture.present) {
    text += "  Picture: " + tags.picture.type_name + ", " + DisplayText(tags.picture.mime) + ", " +
            Counted(tags.picture.size, "byte", "bytes") + "\n";
  }
  return text;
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
  // A --format table is for the terminal: its widths count columns.
  const ScopedColumnWidths column_widths;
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
      out += MergedTagLines(analyser.Tags());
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
    // What the tags left out (a template reads them only when it asks).
    if (!format) {
      for (const std::string& warning : analyser.Tags().warnings) {
        std::fprintf(stderr, "spinvert-cli: warning: %s: %s\n",
                     DisplayPath(analyser.Info.FileName).c_str(), warning.c_str());
      }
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
