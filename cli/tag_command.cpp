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

enum TagOption { kTitle, kArtist, kAlbum, kYear, kComment, kTrack, kGenre, kId3v2, kDelete };

// A genre name of the list (any letter case) or a code 0-255.
std::optional<std::uint8_t> ParseGenre(std::string_view text) {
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

// 0-255 in decimal: 0 removes the number.
std::optional<std::uint8_t> ParseTrack(std::string_view text) {
  unsigned number = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, number).ptr != end || number > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(number);
}

bool IsTrack(std::string_view text) {
  return ParseTrack(text).has_value();
}

bool IsGenre(std::string_view text) {
  return ParseGenre(text).has_value();
}

constexpr OptionRow kTagOptions[] = {
    {.id = kTitle, .name = "title", .value = "T", .help = "the title"},
    {.id = kArtist, .name = "artist", .value = "A", .help = "the artist"},
    {.id = kAlbum, .name = "album", .value = "A", .help = "the album"},
    {.id = kYear, .name = "year", .value = "Y", .help = "the year"},
    {.id = kComment, .name = "comment", .value = "C", .help = "the comment"},
    {.id = kTrack,
     .name = "track",
     .value = "N",
     .needs = "a number 1-255, or 0 to remove it",
     .accepts = &IsTrack,
     .help = "the track number, 1-255; 0 removes it"},
    {.id = kGenre,
     .name = "genre",
     .value = "NAME|CODE",
     .needs = "a genre name or a code 0-255",
     .accepts = &IsGenre,
     .help = "a name from 'spinvert-cli genres' or a code 0-255"},
    {.id = kId3v2, .name = "id3v2", .help = "also create an ID3v2.4 tag for a song that has none"},
    {.id = kDelete, .name = "delete", .help = "remove the ID3v1 tag instead"},
};

}  // namespace

constexpr CommandTable kTagSpec{
    .name = "tag",
    .usage =
        "Usage: spinvert-cli tag FILE [--title T] [--artist A] [--album A] [--year Y]\n"
        "                             [--comment C] [--track N] [--genre NAME|CODE]\n"
        "                             [--id3v2] [--delete]\n",
    .summary = "tag FILE [OPTIONS]       set the tags of a song, or delete its ID3v1 tag",
    .about =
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
        "With no field, prints the tag. The tag is printed in UTF-8, zero bytes\n"
        "that pad its fields left out and control characters shown as escapes\n"
        "(\\n, \\x1B).\n",
    .options = kTagOptions,
    .closing = "Exit status: 0 success, 1 failure (the file is then unchanged), 2 bad usage.\n",
};

namespace {

struct TagEdits {
  std::optional<std::string> title, artist, album, year, comment;
  std::optional<std::uint8_t> genre;
  std::optional<std::uint8_t> track;
  bool remove = false;
  bool create_id3v2 = false;
  bool Any() const { return title || artist || album || year || comment || genre || track; }
};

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
  ParsedArgs parsed;
  if (std::optional<int> done = ParseOrFinish(kTagSpec, args, parsed)) return *done;
  if (parsed.operands.empty()) return UsageError(kTagSpec, "no file given");
  if (parsed.operands.size() > 1) {
    return UsageError(kTagSpec, "unexpected argument '" + DisplayPath(parsed.operands[1]) + "'");
  }
  const std::string& file = parsed.operands.front();
  TagEdits edits;
  const auto value = [&parsed](int id) -> std::optional<std::string> {
    const GivenOption* given = parsed.Last(id);
    return given != nullptr ? std::optional(given->value) : std::nullopt;
  };
  edits.title = value(kTitle);
  edits.artist = value(kArtist);
  edits.album = value(kAlbum);
  edits.year = value(kYear);
  edits.comment = value(kComment);
  // Each value was checked as it was read.
  if (const auto genre = value(kGenre)) edits.genre = ParseGenre(*genre);
  if (const auto track = value(kTrack)) edits.track = ParseTrack(*track);
  edits.create_id3v2 = parsed.Has(kId3v2);
  edits.remove = parsed.Has(kDelete);
  if (edits.remove && edits.Any()) {
    return UsageError(kTagSpec, "--delete cannot be combined with fields");
  }

  TMPEGAudio analyser;
  analyser.ErrorCallback = {};  // failures are reported below, once
  analyser.SetFileName(file);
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
