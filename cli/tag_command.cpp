// spinvert-cli tag: edits the tags of songs (ID3v1, and ID3v2/APE where
// present, asked for or needed), previews an edit, or deletes the ID3v1 tag.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/song_tag_writer.h"
#include "analysis/song_tags.h"
#include "analysis/text_encoding.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "platform/platform.h"

namespace spinvert::cli {

namespace {

// Each id ties a row of kTagOptions to its lookup in RunTag, by value() for options with a text
// and by Has() for switches.
enum TagOption {
  kTitle,
  kArtist,
  kAlbum,
  kAlbumArtist,
  kYear,
  kComment,
  kTrack,
  kDisc,
  kGenre,
  kCover,
  kRemoveCover,
  kId3v2,
  kDelete,
  kDryRun,
};

// Reads a plain decimal number of at most `most`. The digits must reach the end of the text, so
// "12x" and "-5" give nothing, and with a limit of 255 so does "300".
std::optional<unsigned> ParseNumber(std::string_view text, unsigned most) {
  unsigned number = 0;
  const char* end = text.data() + text.size();
  // The empty test comes first because front() needs a character. It is also needed for
  // from_chars, which on an empty text stops at once, at the end, and would pass for a 0.
  if (text.empty() || text.front() == '+' || std::from_chars(text.data(), end, number).ptr != end ||
      number > most) {
    return std::nullopt;
  }
  return number;
}

// Folds the ASCII letters only, whatever the locale; other bytes pass through unchanged, so
// accented letters still have to match exactly.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The ID3v1 code a genre text names: a code 0-255 or a name of the table
// (any letter case).
std::optional<std::uint8_t> GenreCode(std::string_view text) {
  // Numbers are tried before names, so "17" is code 17 and is not searched for in the table. 255
  // is accepted here as well.
  if (const auto code = ParseNumber(text, 255)) return static_cast<std::uint8_t>(*code);
  for (std::size_t i = 0; i < GenreNames.size(); ++i) {
    if (Lower(GenreNames[i]) == Lower(text)) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Any text but a number past 255, which would be taken for a code.
bool IsGenre(std::string_view text) {
  // Empty text does not count as digits and so passes; RunTag takes it as a request to remove the
  // genre. "300" is refused, while "Top 300" passes as free text.
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  return !digits || GenreCode(text).has_value();
}

// "N" or "N/M", each 0-255.
struct NumberPair {
  // A total of 0 stands for no total, so "3" and "3/0" give the same pair.
  unsigned number = 0;
  unsigned total = 0;
};

std::optional<NumberPair> ParsePair(std::string_view text) {
  // Without a slash, find gives npos and substr(0, npos) is the whole text, so one call reads the
  // number of both "3" and "3/12". "3/" fails on its empty total, and "3/12/4" fails because
  // "12/4" is not a number.
  const auto slash = text.find('/');
  const auto number = ParseNumber(text.substr(0, slash), 255);
  if (!number) return std::nullopt;
  if (slash == std::string_view::npos) return NumberPair{*number, 0};
  const auto total = ParseNumber(text.substr(slash + 1), 255);
  if (!total) return std::nullopt;
  return NumberPair{*number, *total};
}

// The form of ParsePair that the option table can call. RunTag dereferences ParsePair's result for
// --track and --disc without a test, which holds only while both rows keep this check.
bool IsPair(std::string_view text) {
  return ParsePair(text).has_value();
}

// An ID3v2.4 timestamp (ID3v2.4 section 4.2.5): YYYY, YYYY-MM, YYYY-MM-DD,
// then THH, THH:MM, THH:MM:SS; or nothing, which removes the date.
bool IsDate(std::string_view text) {
  if (text.empty()) return true;
  // Each part: its separator before it, its digits and its range.
  struct Part {
    // '\0' marks a part with nothing before it, which is the year.
    char separator;
    std::size_t digits;
    unsigned low, high;
  };
  // The order of the rows is the order in the text, and a part can be given only after all those
  // before it.
  static constexpr Part kParts[] = {{'\0', 4, 0, 9999}, {'-', 2, 1, 12}, {'-', 2, 1, 31},
                                    {'T', 2, 0, 23},    {':', 2, 0, 59}, {':', 2, 0, 59}};
  std::size_t at = 0;
  for (const Part& part : kParts) {
    // The text may end after any whole part: "2021-03" is used up at position 7, when the turn of
    // the day comes. The first pass cannot end here, since empty text has already returned.
    if (at == text.size()) return true;
    if (part.separator != '\0' && text[at++] != part.separator) return false;
    // `at` is never past the end here, because a separator is read only while a character is left,
    // so the subtraction cannot wrap. "2021-3" fails at this point: one digit is left where two
    // are needed.
    if (text.size() - at < part.digits) return false;
    const std::string_view digits = text.substr(at, part.digits);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto value = ParseNumber(digits, part.high);
    // The upper limit was applied by ParseNumber and the lower one is applied here: month "13"
    // gives no value, and month "00" gives 0, which is below 1.
    if (!value || *value < part.low) return false;
    at += part.digits;
  }
  // All six parts are read, so whatever follows the seconds, such as a fraction or a zone letter,
  // makes the text invalid.
  return at == text.size();
}

// A row with a .value takes a text, and one without is a switch. The .accepts checks settle the
// form of a value before RunTag uses it, so a change to one of them has to be matched in RunTag's
// handling of that option.
constexpr OptionRow kTagOptions[] = {
    {.id = kTitle, .name = "title", .value = "T", .help = "the title"},
    {.id = kArtist, .name = "artist", .value = "A", .help = "the artist"},
    {.id = kAlbum, .name = "album", .value = "A", .help = "the album"},
    {.id = kAlbumArtist,
     .name = "album-artist",
     .value = "A",
     .help = "the album artist (ID3v2 TPE2, APE Album Artist)"},
    {.id = kYear,
     .name = "year",
     .value = "DATE",
     .needs = "a year (2021) or a date (2021-03-04)",
     .accepts = &IsDate,
     .help = "the year, or a date YYYY-MM-DD (also YYYY-MM, and a time\n"
             "THH:MM:SS after the day); ID3v1 gets its year"},
    {.id = kComment, .name = "comment", .value = "C", .help = "the comment"},
    {.id = kTrack,
     .name = "track",
     .value = "N[/M]",
     .needs = "a number 1-255 with an optional total (3/12), or 0 to remove it",
     .accepts = &IsPair,
     .help = "the track number 1-255 and the album's count of tracks;\n"
             "without /M the total is removed; 0 removes both"},
    {.id = kDisc,
     .name = "disc",
     .value = "N[/M]",
     .needs = "a number 1-255 with an optional total (1/2), or 0 to remove it",
     .accepts = &IsPair,
     .help = "the disc number and the count of discs, as --track"},
    {.id = kGenre,
     .name = "genre",
     .value = "TEXT",
     .needs = "a genre, a name or a code 0-255",
     .accepts = &IsGenre,
     .help = "the genre as any text; a name from 'spinvert-cli genres'\n"
             "(any case) or a code 0-255 also sets ID3v1's genre, other\n"
             "text leaves ID3v1's genre as it was (and says so); empty\n"
             "or 255 removes it"},
    {.id = kCover,
     .name = "cover",
     .value = "FILE",
     .needs = "an image file",
     .accepts = &IsNotEmpty,
     .help = "the front cover: a JPEG or PNG image, replacing the song's\n"
             "front covers"},
    {.id = kRemoveCover,
     .name = "remove-cover",
     .help = "remove every picture (before --cover, if both are given)"},
    {.id = kId3v2, .name = "id3v2", .help = "also create an ID3v2.4 tag for a song that has none"},
    {.id = kDelete, .name = "delete", .help = "remove the ID3v1 tag instead"},
    {.id = kDryRun,
     .name = "dry-run",
     .help = "print what would change in each song, write nothing"},
};

}  // namespace

// Defined outside the unnamed namespaces because the command list in cli/tool.cpp refers to it.
constexpr CommandTable kTagSpec{
    .name = "tag",
    .usage =
        "Usage: spinvert-cli tag FILE... [--title T] [--artist A] [--album A]\n"
        "                             [--album-artist A] [--year DATE] [--comment C]\n"
        "                             [--track N[/M]] [--disc N[/M]] [--genre TEXT]\n"
        "                             [--cover FILE] [--remove-cover] [--id3v2]\n"
        "                             [--dry-run]\n"
        "       spinvert-cli tag FILE... --delete [--dry-run]\n",
    .summary = "tag FILE... [OPTIONS]    set the tags of songs, or delete their ID3v1 tag",
    .about =
        "Sets the given fields in every tag of each song that players read, then\n"
        "prints the ID3v1 tag as read back. Fields not given keep their value; an\n"
        "empty value clears the field.\n"
        "ID3v1 is always written. It holds: title, artist and album, 30 characters\n"
        "each; year, 4; comment, 30, or 28 when there is a track number (ID3v1.1);\n"
        "track, 1-255; genre, one code. Longer texts are cut; characters that\n"
        "ISO-8859-1 cannot hold are stored as '?'. A song without one starts from\n"
        "what its ID3v2/APE tags hold, else from an empty tag.\n"
        "ID3v2 and APE tags the song already has get the same fields in full, in\n"
        "UTF-8 (ID3v2.4; an ID3v2.3 tag stays 2.3, uses UTF-16 and stores a date\n"
        "as TYER and TDAT); their other frames (lyrics, ReplayGain, other\n"
        "pictures) are kept. A song with neither gets an ID3v2.4 tag when a field\n"
        "ID3v1 cannot hold is given (album artist, disc, a total, a cover, a genre\n"
        "outside its table, a date). Such a song is rewritten\n"
        "through a new file in its folder, renamed over it when complete and only\n"
        "if its audio came through unchanged and no other program changed or\n"
        "replaced the song meanwhile (that file is then left as it is). A song with\n"
        "other names (hard links) or another owner is written in place instead,\n"
        "its old bytes first saved to a hidden journal beside it. A symbolic\n"
        "link is followed. A killed save leaves a hidden .NAME.spinvert-*.tmp\n"
        "beside the song; the next save of the song removes it. A song whose ID3v2\n"
        "tag sits at its end, or claims more bytes than the file holds, is refused.\n"
        "Each FILE is edited in turn and reported; a failure leaves that song as\n"
        "it was and the others are still edited.\n"
        "With no field, prints the tag. The tag is printed in UTF-8, zero bytes\n"
        "that pad its fields left out and control characters shown as escapes\n"
        "(\\n, \\x1B).\n",
    .options = kTagOptions,
    .closing =
        "Exit status: 0 success, 1 some song failed (each failed song is\n"
        "unchanged), 2 bad usage.\n",
};

namespace {

// For tests: SPINVERT_TEST_TAG_STOP_AT=<step> (a TagWriteStepName) stops
// the process at that step of a save through a copy, so a test can kill it
// exactly there and look at what is left on disk.
void InstallTestStop() {
  const char* step = std::getenv("SPINVERT_TEST_TAG_STOP_AT");
  // Unset and empty both mean that no hook is installed, so saves run through as usual.
  if (step == nullptr || *step == '\0') return;
  SetTagWriteStepHookForTesting(
      [wanted = std::string(step)](TagWriteStep at, const std::string&, const std::string&) {
        if (TagWriteStepName(at) == wanted) platform::StopThisProcess();
      });
}

void Report(const std::string& path, const std::string& text) {
  std::fprintf(stderr, "spinvert-cli tag: %s: %s\n", DisplayPath(path).c_str(), text.c_str());
}

// Returns the failure status so that TagOne can report and leave in a single return statement.
int Fail(const std::string& path, const std::string& reason) {
  Report(path, reason);
  return 1;
}

// What the command does to every song.
struct TagRequest {
  // RunTag fills the request once, before the first song, and TagOne only reads it, so every song
  // gets the same edit.
  SongTagEdit edit;
  // Concerns the ID3v1 tag only. RunTag refuses it together with fields or create_id3v2, so TagOne
  // can treat removing and editing as separate branches.
  bool remove = false;
  // Counts as an edit by itself: TagOne calls the writer for it even when no field is given.
  bool create_id3v2 = false;
  bool dry_run = false;
  // A genre text that names no ID3v1 genre: ID3v1 keeps its own.
  std::optional<std::string> genre_outside_table;
};

std::string Shown(const std::string& text) {
  return text.empty() ? "(none)" : DisplayText(text);
}

// Only a pair of two zeros reads as "(none)". 3 of 12 gives "3/12", 3 without a total gives "3",
// and a total without a number still shows, as "0/12".
std::string PairShown(const TagNumber& pair) {
  if (pair.number == 0 && pair.total == 0) return "(none)";
  return std::to_string(pair.number) + (pair.total != 0 ? "/" + std::to_string(pair.total) : "");
}

std::string PictureShown(const TagPicture& picture) {
  if (!picture.present) return "(none)";
  return picture.type_name + ", " + Shown(picture.mime) + ", " + std::to_string(picture.size) +
         " bytes";
}

std::string SourcesShown(const std::vector<std::string>& sources) {
  std::string text;
  for (const std::string& source : sources) text += (text.empty() ? "" : ", ") + source;
  return text.empty() ? "(none)" : text;
}

// The merged fields that differ between `before` and `after`, one line each.
std::string ChangedLines(const SongTags& before, const SongTags& after) {
  // Compares the texts as they would be printed, so a line appears exactly when its two sides look
  // different. With --track 3 on a song that holds 3/12, the line is "Track: 3/12 -> 3".
  std::string lines;
  const auto line = [&lines](const char* label, const std::string& was, const std::string& is) {
    if (was != is) lines += std::string("    ") + label + ": " + was + " -> " + is + "\n";
  };
  line("Title", Shown(before.title.text), Shown(after.title.text));
  line("Artist", Shown(before.artist.text), Shown(after.artist.text));
  line("Album", Shown(before.album.text), Shown(after.album.text));
  line("Album artist", Shown(before.album_artist.text), Shown(after.album_artist.text));
  line("Year", Shown(before.year.text), Shown(after.year.text));
  line("Genre", Shown(before.genre.text), Shown(after.genre.text));
  line("Comment", Shown(before.comment.text), Shown(after.comment.text));
  line("Track", PairShown(before.track), PairShown(after.track));
  line("Disc", PairShown(before.disc), PairShown(after.disc));
  line("Cover", PictureShown(before.picture), PictureShown(after.picture));
  // Lets the preview show a change in the set of tags itself, even when no field differs.
  line("Tags", SourcesShown(before.sources), SourcesShown(after.sources));
  return lines;
}

// Edits (or previews, or deletes the ID3v1 tag of) one song and prints
// the result; returns 0 or 1.
int TagOne(const std::string& file, const TagRequest& request) {
  // The song is analysed before anything else, so a file without a valid stream is refused before
  // a preview, a deletion or a write is tried. With neither an edit nor a removal, control falls
  // through to printing the tag as it was just read.
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};  // failures are reported below, once
  analyser.SetFileName(file);
  const std::string& path = analyser.Info.FileName;
  if (!analyser.IsValid()) return Fail(path, AnalysisFailureReason(analyser.Info));

  const bool edits = request.edit.Any() || request.create_id3v2;
  if (request.dry_run) {
    std::string text = "File: " + DisplayPath(path) + "\n";
    if (request.remove) {
      text += analyser.HasTag() ? "  would remove the ID3v1 tag\n" : "  has no ID3v1 tag\n";
    } else if (edits) {
      const TagPreview preview = PreviewSongTags(path, request.edit, request.create_id3v2);
      // A preview that fails also returns 1, so the exit status of a dry run tells whether the
      // real run could be expected to fail.
      if (!preview.result.ok()) return Fail(path, "would fail: " + preview.result.text());
      const std::string lines = ChangedLines(preview.before, preview.after);
      text += lines.empty() ? "  nothing would change\n" : "  would change:\n" + lines;
    } else {
      text += "  nothing would change\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (request.remove) {
    int status = 0;
    // Deleting can fail in two ways: by an IoError, caught here so that the remaining songs are
    // still handled, or by a status, tested after it.
    try {
      status = analyser.DeleteTag();
    } catch (const IoError& error) {
      return Fail(path, error.what());
    }
    // -1 has to be singled out first, because any other status that is not 0 goes to
    // SystemErrorText as a system error code.
    if (status == -1) return Fail(path, "no such file");
    if (status != 0) {
      return Fail(path, "cannot be opened for writing: " + platform::SystemErrorText(status));
    }
  } else if (edits) {
    const platform::Status result = WriteSongTags(path, request.edit, request.create_id3v2);
    if (!result.ok()) return Fail(path, result.text());
    // The writer worked on the path, so the analyser still holds what it read before. Without this
    // scan the genre note and the summary below would show the old ID3v1 tag.
    analyser.ScanFile();
  }
  // This is a notice and not a failure: it goes to stderr, but the song still counts as done. It
  // stands after the write because a real run names the genre found by the new scan, while a dry
  // run has no such result to quote.
  if (request.genre_outside_table && !request.remove) {
    const std::string genre =
        "ID3v1 has no genre \"" + DisplayText(*request.genre_outside_table) + "\"; its genre ";
    // A song without an ID3v1 tag gets one whose genre is its other tags'.
    Report(path, request.dry_run ? genre + "would stay as it is"
                                 : genre + "stays " + std::to_string(analyser.Info.Genre) + " (" +
                                       std::string(analyser.GenreText()) + ")");
  }
  // A dry run has printed its own report above.
  if (!request.dry_run) {
    const std::string text = "File: " + DisplayPath(path) + "\n" + TagSummary(analyser);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return 0;
}

// Reads the cover image; the error text, or "" with `cover` filled.
std::string ReadCover(const std::string& path, CoverImage& cover) {
  platform::File file;
  if (const int error = file.Open(path, platform::File::Mode::kRead); error != 0) {
    return "cannot open the cover " + DisplayPath(path) + ": " + platform::SystemErrorText(error);
  }
  const std::int64_t size = file.Size();
  // A negative size means failure. It is raised to 0 before the cast, since -1 as a size_t would
  // ask for an enormous buffer; the test below then reports the error.
  cover.data.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  // A short read is a failure too. It may leave no system error behind, in which case EIO supplies
  // the text.
  if (size < 0 || file.ReadAt(0, cover.data.data(), cover.data.size()) != size) {
    return "cannot read the cover " + DisplayPath(path) + ": " +
           platform::SystemErrorText(file.error() != 0 ? file.error() : EIO);
  }
  // The type is found from the image's bytes and not from the file's name, so the extension does
  // not matter.
  cover.mime = CoverImageType(cover.data);
  if (cover.mime.empty()) return "the cover " + DisplayPath(path) + " is not a JPEG or PNG image";
  return {};
}

}  // namespace

int RunTag(Args args) {
  ParsedArgs parsed;
  // A value here means that the parser has settled the whole run, and it is the exit status to
  // return.
  if (std::optional<int> done = ParseOrFinish(kTagSpec, args, parsed)) return *done;
  if (parsed.operands.empty()) return UsageError(kTagSpec, "no file given");
  // Keeps two cases apart: an option not given yields nothing and leaves the field alone, while
  // one given as "" yields an empty string, which clears it.
  const auto value = [&parsed](int id) -> std::optional<std::string> {
    const GivenOption* given = parsed.Last(id);
    return given != nullptr ? std::optional(given->value) : std::nullopt;
  };
  TagRequest request;
  SongTagEdit& edit = request.edit;
  edit.title = value(kTitle);
  edit.artist = value(kArtist);
  edit.album = value(kAlbum);
  edit.album_artist = value(kAlbumArtist);
  edit.year = value(kYear);
  edit.comment = value(kComment);
  // Each value was checked as it was read. A number given without a total
  // is all there is: the old total goes.
  if (const auto track = value(kTrack)) {
    // "3/12" sets 3 and 12, "3" sets 3 and a total of 0, and "0" sets both to 0, which removes
    // them.
    const NumberPair pair = *ParsePair(*track);
    edit.track = pair.number;
    edit.track_total = pair.total;
  }
  if (const auto disc = value(kDisc)) {
    const NumberPair pair = *ParsePair(*disc);
    edit.disc = pair.number;
    edit.disc_total = pair.total;
  }
  if (const auto genre = value(kGenre)) {
    // An empty genre sets both the code and the text, so that ID3v1 loses its genre as well as the
    // tags that store it as text.
    if (genre->empty()) {
      edit.genre = kNoGenre;
      edit.genre_text = "";
    } else if (const auto code = GenreCode(*genre)) {
      // "17" sets only the code. "rock" finds the same code through the table and also keeps its
      // own spelling as the text, through the test below.
      edit.genre = *code;
      // A code names its genre; a name is written as given.
      if (!ParseNumber(*genre, 255)) edit.genre_text = *genre;
    } else {
      edit.genre_text = *genre;
      // edit.genre stays unset here, which is what leaves ID3v1's genre alone; the text is
      // remembered so that TagOne can say so for each song.
      request.genre_outside_table = *genre;
    }
  }
  edit.remove_pictures = parsed.Has(kRemoveCover);
  if (const auto cover = value(kCover)) {
    CoverImage image;
    // The image is read once, before the loop over the songs, so a bad cover ends the command
    // while every song is still untouched.
    if (const std::string error = ReadCover(*cover, image); !error.empty()) {
      std::fprintf(stderr, "spinvert-cli tag: %s; nothing was written\n", error.c_str());
      return 1;
    }
    edit.cover = std::move(image);
  }
  request.create_id3v2 = parsed.Has(kId3v2);
  request.remove = parsed.Has(kDelete);
  request.dry_run = parsed.Has(kDryRun);
  // Tested only after all fields are collected, since Any() has to see the complete edit, cover
  // included.
  if (request.remove && (edit.Any() || request.create_id3v2)) {
    return UsageError(kTagSpec, "--delete cannot be combined with fields");
  }
  // A dry run does not save, so it has no step to stop at.
  if (!request.dry_run) InstallTestStop();

  int status = 0;
  for (const std::string& file : parsed.operands) {
    // A failed song sets the status for good but does not end the loop: with three files of which
    // the second fails, the third is still edited and the command returns 1.
    if (TagOne(file, request) != 0) status = 1;
  }
  return status;
}

}  // namespace spinvert::cli
