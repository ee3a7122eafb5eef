// spinvert-cli tag: edits the tags of one song (ID3v1, and ID3v2/APE where
// present or asked for) or deletes its ID3v1 tag.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/song_tag_writer.h"
#include "analysis/text_encoding.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "platform/platform.h"

namespace spinvert::cli {

namespace {

constexpr const char* kTagUsage =
    "Usage: spinvert-cli tag FILE [--title T] [--artist A] [--album A] [--year Y]\n"
    "                             [--comment C] [--track N] [--genre NAME|CODE]\n"
    "                             [--id3v2] [--delete]\n"
    "\n"
    "Sets the given fields in every tag of the song that players read, then\n"
    "prints the ID3v1 tag as read back. Fields not given keep their value; an\n"
    "empty value clears the field.\n"
    "ID3v1 is always written. It holds: title, artist and album, 30 characters\n"
    "each; year, 4; comment, 30, or 28 when there is a track number (ID3v1.1);\n"
    "track, 1-255; genre, one code. Longer texts are cut; characters that\n"
    "ISO-8859-1 cannot hold are stored as '?'. A song without one starts from\n"
    "what its ID3v2/APE tags hold, else from an empty tag.\n"
    "ID3v2 and APE tags the song already has get the same fields in full, in\n"
    "UTF-8 (ID3v2.4; an ID3v2.3 tag stays 2.3 and uses UTF-16); their other\n"
    "frames (covers, lyrics, ReplayGain) are kept. Such a song is rewritten\n"
    "through a new file in its folder, renamed over it when complete and only\n"
    "if its audio came through unchanged and no other program changed or\n"
    "replaced the song meanwhile (that file is then left as it is). A symbolic\n"
    "link is followed. A killed save leaves a hidden .NAME.spinvert-*.tmp\n"
    "beside the song; the next save of the song removes it. A song whose ID3v2\n"
    "tag sits at its end, or claims more bytes than the file holds, is refused.\n"
    "--id3v2 also creates an ID3v2.4 tag for a song that has none.\n"
    "--track N sets the track number; 0 removes it.\n"
    "--genre takes a name from 'spinvert-cli genres' or a code 0-255.\n"
    "--delete removes the ID3v1 tag instead. With no field, prints the tag.\n"
    "The tag is printed in UTF-8, zero bytes that pad its fields left out and\n"
    "control characters shown as escapes (\\n, \\x1B).\n"
    "Exit status: 0 success, 1 failure (the file is then unchanged), 2 bad usage.\n";

struct TagEdits {
  std::optional<std::string> title, artist, album, year, comment;
  std::optional<std::uint8_t> genre;
  std::optional<std::uint8_t> track;
  bool remove = false;
  bool create_id3v2 = false;
  bool Any() const { return title || artist || album || year || comment || genre || track; }
};

std::optional<std::uint8_t> ParseGenre(const std::string& text) {
  unsigned code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error == std::errc() && end == text.data() + text.size()) {
    if (code <= 255) return static_cast<std::uint8_t>(code);
    return std::nullopt;
  }
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  for (std::size_t i = 0; i < GenreNames.size(); ++i) {
    if (lower(GenreNames[i]) == lower(text)) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// For tests: SPINVERT_TEST_TAG_STOP_AT=<step> (a TagWriteStepName) stops
// the process at that step of a save through a copy, so a test can kill it
// exactly there and look at what is left on disk.
void InstallTestStop() {
  const char* step = std::getenv("SPINVERT_TEST_TAG_STOP_AT");
  if (step == nullptr || *step == '\0') return;
  SetTagWriteStepHookForTesting(
      [wanted = std::string(step)](TagWriteStep at, const std::string&, const std::string&) {
        if (TagWriteStepName(at) == wanted) platform::StopThisProcess();
      });
}

int Fail(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "spinvert-cli tag: %s: %s\n", DisplayPath(path).c_str(), reason.c_str());
  return 1;
}

}  // namespace

int RunTag(Args args) {
  TagEdits edits;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string>* field = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kTagUsage, stdout);
      return 0;
    } else if (arg == "--title") {
      field = &edits.title;
    } else if (arg == "--artist") {
      field = &edits.artist;
    } else if (arg == "--album") {
      field = &edits.album;
    } else if (arg == "--year") {
      field = &edits.year;
    } else if (arg == "--comment") {
      field = &edits.comment;
    } else if (arg == "--genre") {
      const auto text = value();
      edits.genre = text ? ParseGenre(*text) : std::nullopt;
      if (!edits.genre) {
        std::fprintf(stderr, "spinvert-cli tag: --genre needs a genre name or a code 0-255\n");
        return 2;
      }
      continue;
    } else if (arg == "--track") {
      const auto text = value();
      unsigned number = 0;
      const char* end = text ? text->data() + text->size() : nullptr;
      if (!text || text->empty() || std::from_chars(text->data(), end, number).ptr != end ||
          number > 255) {
        std::fprintf(stderr, "spinvert-cli tag: --track needs a number 1-255, or 0 to remove it\n");
        return 2;
      }
      edits.track = static_cast<std::uint8_t>(number);
      continue;
    } else if (arg == "--id3v2") {
      edits.create_id3v2 = true;
      continue;
    } else if (arg == "--delete") {
      edits.remove = true;
      continue;
    } else if (!file && (arg.empty() || arg[0] != '-' || arg == "-")) {
      file = arg;
      continue;
    } else {
      std::fprintf(stderr, "spinvert-cli tag: unexpected argument '%s'\n%s",
                   DisplayPath(arg).c_str(), kTagUsage);
      return 2;
    }
    *field = value();
    if (!*field) {
      std::fprintf(stderr, "spinvert-cli tag: %s needs a value\n", arg.c_str());
      return 2;
    }
  }
  if (!file) {
    std::fprintf(stderr, "spinvert-cli tag: no file given\n%s", kTagUsage);
    return 2;
  }
  if (edits.remove && edits.Any()) {
    std::fprintf(stderr, "spinvert-cli tag: --delete cannot be combined with fields\n");
    return 2;
  }

  TMPEGAudio analyser;
  analyser.ErrorCallback = {};  // failures are reported below, once
  analyser.SetFileName(*file);
  const std::string& path = analyser.Info.FileName;
  if (!analyser.IsValid()) return Fail(path, AnalysisFailureReason(analyser.Info));

  if (edits.remove) {
    int status = 0;
    try {
      status = analyser.DeleteTag();
    } catch (const IoError& error) {
      return Fail(path, error.what());
    }
    if (status == -1) return Fail(path, "no such file");
    if (status != 0) {
      return Fail(path, "cannot be opened for writing: " + platform::SystemErrorText(status));
    }
  } else if (edits.Any() || edits.create_id3v2) {
    SongTagEdit edit;
    edit.title = edits.title;
    edit.artist = edits.artist;
    edit.album = edits.album;
    edit.year = edits.year;
    edit.comment = edits.comment;
    edit.genre = edits.genre;
    if (edits.track) edit.track = *edits.track;
    InstallTestStop();
    const TagWriteResult result = WriteSongTags(path, edit, edits.create_id3v2);
    if (!result.ok()) return Fail(path, result.message);
    analyser.ScanFile();
  }

  const std::string text = "File: " + DisplayPath(path) + "\n" + TagSummary(analyser);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace spinvert::cli
