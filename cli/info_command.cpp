// spinvert-cli info and genres.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/song_tag_writer.h"
#include "analysis/song_tags.h"
#include "analysis/stream_info.h"
#include "analysis/tag_lines.h"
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

// Ids that tie the rows of kInfoOptions to the lookups in RunInfo: Has, Last and All take these
// values, so a new option needs a row here and a lookup there.
enum InfoOption { kJson, kFormat, kFrom, kKeywords };

// The rows differ in how RunInfo asks for them. "json" and "keywords" have no value and are tested
// with Has, "format" is taken with Last, and "from" with All, so several lists can be given.
// "from" also has an accepts check that turns down an empty name.
constexpr OptionRow kInfoOptions[] = {
    {.id = kJson,
     .name = "json",
     .help = "print one JSON object per line per file (schema_version 1,\n"
             "described in spinvert-cli(1)): null for what is missing,\n"
             "bit_rate null and vbr true for VBR, the file time as ISO\n"
             "8601 with its UTC offset, the merged tags in \"tags\" and\n"
             "the ID3v1 fields in \"id3v1\""},
    {.id = kFormat,
     .name = "format",
     .value = "TEMPLATE",
     .needs = "a template",
     .help = "print TEMPLATE expanded for each file, one line per file:\n"
             "items such as %A,T% or %T,R,20% name a keyword, then\n"
             "alignment (L, R, C, T as is), width, fill character and\n"
             "case (N, U, L, F, C); %% gives %. For artist, title and\n"
             "duration: --format '%A,T% - %T,T% (%DF,T%)'. A part\n"
             "between %[% and %]% is kept only when every keyword in\n"
             "it gives a value: '%A,T%%[% (%Y,T%)%]%'. Album artist\n"
             "%AA%, disc %DN% of %DNT%, tracks %TRT%, compilation\n"
             "%CMP% (1 or nothing) and date %DA% come from ID3v2 and\n"
             "APE tags; --keywords lists every keyword"},
    {.id = kFrom,
     .name = "from",
     .value = "LIST",
     .needs = "a file",
     .accepts = &IsNotEmpty,
     .help = "also the files listed in the file LIST, read as for \"-\""},
    {.id = kKeywords,
     .name = "keywords",
     .help = "list the keywords: long and short name, default width and\n"
             "alignment, group and description"},
};

}  // namespace

// RunInfo hands this table to ParseOrFinish and to UsageError. Its texts state behaviour that
// lives elsewhere: the exit status is computed in RunInfo and the folder rules apply in
// GatherInputs, so a change there needs the wording here changed too.
constexpr CommandTable kInfoSpec{
    .name = "info",
    .usage =
        "Usage: spinvert-cli info [--json | --format TEMPLATE] [--from LIST] FILE...\n"
        "       spinvert-cli info --keywords\n",
    .summary =
        "info [--json | --format TEMPLATE] FILE|FOLDER|-...\n"
        "                         show the stream properties and tags of songs\n"
        "info --keywords          list the keywords of --format templates",
    .about =
        "Analyses each FILE and prints its path, its tags and its stream\n"
        "properties. The ID3v2, APE and ID3v1 tags are merged field by field\n"
        "(ID3v2 first, then APE, then ID3v1): \"Tags: ID3v2.4, ID3v1\" names the\n"
        "tags present, each field says where it came from, and the ID3v1 lines\n"
        "as the analyser reads them follow.\n"
        "A FILE that is a folder gives every song beneath it (.mp3,\n"
        ".mp2, .mp1 in any case, natural order, hidden names skipped); \"-\" reads\n"
        "a list of files from standard input, one per line (\"#\" lines are\n"
        "comments).\n"
        "Output is UTF-8: tag texts are converted from ISO-8859-1, names and the\n"
        "template read as UTF-8. Widths count terminal columns: wide (CJK)\n"
        "characters two, combining marks none; a cut splits no character or\n"
        "escape. A byte of a name that is not UTF-8 shows as U+FFFD; control\n"
        "characters in names and tags show as escapes (\\n, \\x1B); zero bytes\n"
        "padding tag fields are left out.\n",
    .options = kInfoOptions,
    .closing =
        "Exit status: 0 when every file is a valid MPEG audio stream, 1 when any\n"
        "is not (each named on stderr), 2 for bad usage.\n",
};

// The table has no options row, and operands are turned down by RunGenres itself after parsing.
constexpr CommandTable kGenresSpec{
    .name = "genres",
    .usage = "Usage: spinvert-cli genres\n",
    .summary = "genres                   list the ID3v1 genres, code and name",
    .about = "Lists the ID3v1 genres: code and name.\n",
};

namespace {

// The bound check keeps a mode of 4 or more from reading past the array. Index 3 is "mono", which
// agrees with InfoJson giving one channel for Mode 3 and two for the rest.
const char* ChannelModeName(std::uint8_t mode) {
  static constexpr const char* kNames[] = {"stereo", "joint stereo", "dual channel", "mono"};
  return mode < 4 ? kNames[mode] : "unknown";
}

// Returns finished JSON, either the bare word null or a quoted name. It therefore has to be added
// with AddRaw; AddUtf8 would turn the null into the string "null".
std::string SourceJson(TagSource source) {
  return source == TagSource::kNone ? "null" : JsonUtf8String(TagSourceName(source));
}

// Builds the array as finished JSON for AddRaw. The opening bracket alone has size 1, so the first
// text gets no separator and later ones do: two texts a and b give ["a", "b"], and an empty vector
// gives [].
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
  // Zero means that no tag gave the number, so it goes out as null: track 3 without a total gives
  // "track": 3 and "track_total": null. The key is present either way.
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
  // Only a description of the cover is printed, not its image bytes. The inner object is finished
  // with str() before AddRaw places it, since AddRaw inserts the text unchanged.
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
  // Names the source per field under the same keys as above. A number and its total share one
  // source, so "track" also answers for "track_total" and "disc" for "disc_total".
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
  // RunInfo prints the same warnings on stderr as well, so a reader of the JSON alone does not
  // lose them.
  object.AddRaw("warnings", JsonStringArray(tags.warnings));
  return object.str();
}

// The ID3v1 tag as the analyser reads it (ISO-8859-1 as UTF-8, the zero
// bytes that pad a field left out), or null without one.
std::string Id3v1Json(const TMPEGAudio& analyser) {
  // InfoJson adds this result with AddRaw, so the text becomes a JSON null, not a string.
  if (!analyser.HasTag()) return "null";
  const AudioFileInfo& info = analyser.Info;
  // Zero bytes are removed wherever they stand, not only at the end: "AB", two zeros and "CD" give
  // "ABCD". This happens before the conversion to UTF-8.
  const auto text = [](std::string_view latin1) {
    std::string field;
    for (const char c : latin1) {
      if (c != '\0') field += c;
    }
    return Latin1ToUtf8(field);
  };
  JsonObject object;
  // AddUtf8 is used here, not AddUtf8OrNull: once a tag exists, an empty field shows as "", while
  // null for the whole object says that there is no tag.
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
  // Both genre keys are written in either branch, so a consumer can rely on finding them.
  if (info.Genre != kNoGenre) {
    object.Add("genre", std::int64_t{info.Genre}).AddUtf8("genre_name", analyser.GenreText());
  } else {
    object.AddNull("genre").AddNull("genre_name");
  }
  return object.str();
}

// Builds the object for one file with the same set of keys whether or not the stream is valid;
// what an invalid file cannot answer is null. Path, size, time and tags do not depend on a valid
// stream and are filled in for both.
std::string InfoJson(const TMPEGAudio& analyser) {
  const AudioFileInfo& info = analyser.Info;
  const bool valid = analyser.IsValid();
  JsonObject object;
  // Size and time come from the analyser when it has them and are otherwise looked up by file
  // name. A size that cannot be found becomes 0, and an empty time text becomes null.
  object.Add("schema_version", std::int64_t{kJsonSchemaVersion})
      .AddPathWithEncoding("path", info.FileName)
      .Add("size",
           info.FileLength > 0 ? info.FileLength : platform::FileSize(info.FileName).value_or(0))
      .AddUtf8OrNull("modified", analyser.FileModified
                                     ? platform::LocalTimeIso8601(*analyser.FileModified)
                                     : platform::FileModifiedIso8601(info.FileName))
      .AddUtf8OrNull("volume_label", info.VolumeLabel.view())
      .AddBool("valid", valid);
  if (valid) {
    // A BitRate of -1 marks a variable bit rate. It must not reach the output as a number, so
    // "bit_rate" becomes null and "vbr" true.
    const bool vbr = info.BitRate == -1;
    object.Add("duration", std::int64_t{info.Duration});
    // Version 3 stands for MPEG 2.5 and needs the fractional form; AddNumber trims "2.500000" to
    // 2.5. Other versions are printed as the integers they are.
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
    // These keys repeat those of the valid branch in the same order. A key added there must be
    // added here too, or it would be missing for invalid files.
    for (const char* key : {"duration", "mpeg_version", "layer", "sample_rate", "bit_rate", "vbr",
                            "channel_mode", "channels", "copyright", "original", "crc", "padding",
                            "frame_length", "first_frame_offset"}) {
      object.AddNull(key);
    }
  }
  // Tags are added for invalid files as well. RunInfo sets ReadTagsInScan before the scan for this
  // output, so the merged tags are read while the file is open.
  return object.AddRaw("tags", TagsJson(analyser.Tags()))
      .AddRaw("id3v1", Id3v1Json(analyser))
      .str();
}

// The keyword table: long and short name, default width and alignment,
// group and description.
void PrintKeywords() {
  // The heading and the rows use the same column widths (26, 6, 5, 5, 16), so both formats must
  // change together. printf pads but does not cut: a longer name pushes the rest of its row to the
  // right.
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

// Gives the ID3v1 part of the plain output, one newline-ended line per field. RunInfo places it
// after the merged tag lines and before the stream lines.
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
    // The order matters: the field is first made UTF-8, then DisplayText escapes its control
    // characters, so a line break inside a tag cannot start a new output line.
    text += DisplayText(Latin1ToUtf8(field));
    text += '\n';
  };
  // Without a tag, the note and the title line are all that is returned.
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
  // Unlike the JSON, the numbers are printed as stored: a missing track shows as "Track: 0".
  text += "Track: " + std::to_string(info.Track) + "\n";
  text += "Genre: " + std::to_string(info.Genre) + " (" + std::string(analyser.GenreText()) + ")\n";
  return text;
}

// Used for paths in plain output and in messages on stderr. The result is for reading only;
// opening a file needs the original path.
std::string DisplayPath(const std::string& path) {
  return DisplayText(path);
}

namespace {

// Analyses `file`; a file that gives no valid record is named on stderr
// once, whether or not the scan asked its error callback. A song whose tag
// save was killed part way is restored from its journal first, so what is
// printed is the song as it was before that save.
void Analyse(TMPEGAudio& analyser, const InputSong& song, InterruptedTagSaves& saves) {
  const std::string& file = song.path;
  // Recovery has to come before SetFileName, or the scan would read the half-saved song. A failed
  // recovery is reported, but the file is still analysed as it stands and the exit status is not
  // changed here.
  if (const platform::Status restored = saves.Recover(file, song.link); !restored.ok()) {
    std::fprintf(stderr, "spinvert-cli: %s: %s\n", DisplayPath(file).c_str(),
                 restored.text().c_str());
  }
  bool reported = false;
  // The old callback is copied into `ask` before the assignment replaces it, so the wrapper calls
  // the previous one and not itself. When none was set, it answers kAnswerIgnore.
  analyser.ErrorCallback = [&reported, ask = analyser.ErrorCallback](const AudioFileInfo& info) {
    reported = true;
    return ask ? ask(info) : std::uint16_t{kAnswerIgnore};
  };
  analyser.SetFileName(file);
  // Covers failures for which the scan did not call back. With `reported` set, the callback has
  // already dealt with the file, and a second message would repeat it.
  if (!analyser.IsValid() && !reported) {
    std::fprintf(stderr, "spinvert-cli: %s: %s\n", DisplayPath(analyser.Info.FileName).c_str(),
                 AnalysisFailureReason(analyser.Info).c_str());
  }
}

}  // namespace

// Runs the command from arguments to exit status: parse, settle the output form, gather the songs,
// then analyse and print them one at a time. Results go to stdout, while problems and warnings go
// to stderr, so piped JSON stays clear of messages.
int RunInfo(Args args) {
  ParsedArgs parsed;
  // A value here is the exit status of a run that parsing has already finished; otherwise `parsed`
  // is filled and work goes on.
  if (std::optional<int> done = ParseOrFinish(kInfoSpec, args, parsed)) return *done;
  // Handled before the checks below, so --keywords needs no file.
  if (parsed.Has(kKeywords)) {
    PrintKeywords();
    return 0;
  }
  const bool json = parsed.Has(kJson);
  // The optional keeps an empty template apart from no template: the former still selects template
  // output, with one line per file.
  std::optional<std::string> format;
  if (const GivenOption* given = parsed.Last(kFormat)) format = given->value;
  const std::vector<std::string>& files = parsed.operands;
  const std::vector<std::string> lists = parsed.All(kFrom);
  if (json && format) return UsageError(kInfoSpec, "--format and --json exclude each other");
  // A list given with --from counts as input, even if it later turns out to hold no songs.
  if (files.empty() && lists.empty()) return UsageError(kInfoSpec, "no file given");

  // Goes from 0 to 1 and is not set back, so one bad file decides the result however many good
  // ones follow.
  int status = 0;
  const GatheredInputs gathered = GatherInputs(files, lists, InputKind::kAnyFile);
  // Input problems are printed before any song is analysed. A warning, such as a skipped link
  // loop, leaves the exit status alone.
  for (const InputProblem& problem : gathered.problems) {
    std::fprintf(stderr, "spinvert-cli: %s%s: %s\n", problem.warning ? "warning: " : "",
                 DisplayPath(problem.path).c_str(), problem.reason.c_str());
    if (!problem.warning) status = 1;
  }
  // A --format table is for the terminal: its widths count columns.
  const ScopedColumnWidths column_widths;
  std::string out;
  InterruptedTagSaves saves;
  for (const InputSong& song : gathered.songs) {
    // A new analyser per song keeps fields, tags and callback of one file from carrying over to
    // the next.
    TMPEGAudio analyser;
    // JSON and the plain lines show the merged tags: the scan reads them
    // from the file it has open. A template reads them only if it asks.
    analyser.ReadTagsInScan = !format;
    Analyse(analyser, song, saves);
    // An invalid file does not end the loop; its record is still printed in the chosen form.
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
      // The fields under the line naming the tags, indented.
      const std::vector<std::string> tag_lines = MergedTagLines(analyser.Tags());
      for (std::size_t i = 0; i < tag_lines.size(); ++i) {
        out += (i == 0 ? "" : "  ") + tag_lines[i] + "\n";
      }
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
      // The size is tested after a complete record, so a piece may exceed 65536 bytes but ends at
      // a record boundary. Because output is held back, a message on stderr can appear before the
      // text of earlier songs.
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  // Writes what stayed below the limit; for a short run this is the whole output.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}

// Prints the table in code order, as the index into GenreNames is the ID3v1 code. Codes are
// right-aligned to three places, so 7 is printed with two spaces before it.
int RunGenres(Args args) {
  ParsedArgs parsed;
  if (std::optional<int> done = ParseOrFinish(kGenresSpec, args, parsed)) return *done;
  if (!parsed.operands.empty()) return UsageError(kGenresSpec, "takes no arguments");
  for (std::size_t code = 0; code < GenreNames.size(); ++code) {
    // The length is passed with %.*s because the name is given by data and size, which needs no
    // terminating zero.
    std::printf("%3zu %.*s\n", code, static_cast<int>(GenreNames[code].size()),
                GenreNames[code].data());
  }
  return 0;
}

}  // namespace spinvert::cli
