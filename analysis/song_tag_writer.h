// Writing a song's tags so that every player sees the edit.
//
// WriteSongTags sets the edited fields in every tag a player might read:
//  - the ID3v1 block, always, exactly as the analyser builds it
//    (BuildTagBlock: 30 ISO-8859-1 characters, '?' for others, genre code,
//    ID3v1.1 track); a song without one starts from what its ID3v2/APE
//    tags hold (else from an empty block), so ID3v1 readers see the song;
//  - the ID3v2 tag, when the song has one, `create_id3v2` asks for one, or
//    the edit sets a value only ID3v2/APE hold and the song has neither
//    (SongTagEdit::NeedsMoreThanId3v1), in full length (UTF-8 in ID3v2.4; ID3v2.3 stays 2.3 and
//    stores UTF-16 where Latin-1 cannot hold the text);
//  - the APEv2 tag, when the song has one.
// Only the edited frames change; covers (unless edited), lyrics, TXXX, PRIV
// and every other frame stay as they were. An empty text removes the field from ID3v2/APE.
//
// Safety: an edit that touches only the ID3v1 block overwrites or appends
// those 128 bytes in place, in one write, safe beside a program appending
// to the song at the same time (a download, a recorder): the block is
// built from an end of the song seen twice alike (else looked at again, a
// few times, then given up), an appended block goes wherever the end is at
// that moment, so nothing another writer appended is ever overwritten, and
// the save succeeds only when the song ends in the block after the write.
// Nothing is ever cut off but the part of a failed append this save wrote,
// and only while the song still ends in it. Saves of this program hold a
// lock on the song meanwhile. Any ID3v2/APE edit is made on a hidden copy in the same folder,
// which is flushed to disk, given the original's permissions and owner and
// renamed over the original, so a crash or a full disk at any point leaves
// either the old or the new file, never a half-written one. The rename is
// refused when TagLib's rewrite changed the audio (first frame to last, byte
// for byte; a song in which TagLib finds no audio is not rewritten at all)
// or when the original changed meanwhile (device, inode, size or
// modification time differ from the file the writer opened): the file found
// there is left as it is, the copy removed, and the result says so. A
// process killed during a save leaves its hidden copy
// (".NAME.spinvert-PID-N.tmp"); the next save of that song removes the
// copies whose process is gone. The saved file gets the current
// modification time, so music libraries notice the edit. A symbolic link
// is followed: the file it names is edited and the link stays. All writing
// to tags goes through TagLib.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/id3.h"
#include "analysis/song_tags.h"
#include "platform/status.h"

namespace spinvert {

// A picture for the front cover: the image's bytes and their MIME type.
struct CoverImage {
  std::string mime;  // "image/jpeg", "image/png"
  std::vector<std::uint8_t> data;
};

// "image/jpeg" or "image/png" by the image's first bytes; empty for any
// other kind of file.
std::string CoverImageType(std::span<const std::uint8_t> bytes);

// The fields to change; a field left empty (nullopt) keeps its value.
// Texts are UTF-8; an empty text removes the field from ID3v2/APE.
struct SongTagEdit {
  std::optional<std::string> title, artist, album, comment;
  // A year ("2021") or a date ("2021-03-04", ID3v2.4's timestamp form):
  // ID3v2's TDRC (an ID3v2.3 tag keeps TYER and TDAT, as TagLib writes
  // them) and APE's Year hold it whole, ID3v1 its year.
  std::optional<std::string> year;
  std::optional<std::string> album_artist;  // TPE2, APE "Album Artist"
  std::optional<std::uint8_t> genre;        // ID3v1 code; 255 = no genre
  // The genre as text for ID3v2 (TCON) and APE (Genre), as written. Unset,
  // they get the name of `genre`'s code when that is set. ID3v1 takes only
  // `genre`.
  std::optional<std::string> genre_text;
  // Track and disc with their totals, stored "n/m" (TRCK, TPOS; APE Track,
  // Disc). A number 0 removes the field; a total 0 removes the total. A
  // number given alone keeps the total the tag held; a total is written only
  // beside a number. ID3v1 holds the track 1-255, nothing else.
  std::optional<unsigned> track, track_total, disc, disc_total;
  // The front cover (APIC type 3; APE "Cover Art (Front)"): replaces the
  // song's front covers and keeps its other pictures.
  std::optional<CoverImage> cover;
  bool remove_pictures = false;  // removes every picture (all APIC, APE Cover Art items)
  // When set, the exact ID3v1 block to write instead of one built from the
  // fields above (a caller that builds the block by its own rules).
  std::optional<TagBlock> id3v1;
  [[nodiscard]] bool Any() const {
    return title || artist || album || year || comment || genre || track || album_artist ||
           genre_text || track_total || disc || disc_total || cover || remove_pictures;
  }
  // True when the edit sets a value ID3v1 cannot hold (album artist, disc,
  // a total, a cover, a genre outside its table, a date past the year, a
  // track past 255): a song with neither ID3v2 nor APE then gets an ID3v2.4
  // tag, so the value is kept.
  [[nodiscard]] bool NeedsMoreThanId3v1() const;
};

// Writes `edit` into the tags of the song at `path` as described above.
// On failure the file is unchanged and the result says why.
platform::Status WriteSongTags(const std::string& path, const SongTagEdit& edit,
                               bool create_id3v2 = false);

// What WriteSongTags(path, edit, create_id3v2) would make of the song's
// tags, found by making the same edit through TagLib on a copy of the song
// held in memory; nothing is written. `result` says why a save would be
// refused (or the song not read); `before` and `after` are the merged tags.
struct TagPreview {
  platform::Status result;
  SongTags before, after;
};
TagPreview PreviewSongTags(const std::string& path, const SongTagEdit& edit,
                           bool create_id3v2 = false);

// Restores the song at `path` from the journal an in-place save killed part
// way left beside it (so the song is the old one again) and removes the
// journal and the hidden copy that save left; nothing when there is no
// journal or a live save holds the song. Every save does this first;
// readers of a song (info, the dialog) call it too.
platform::Status RecoverInterruptedTagSave(const std::string& path);

// RecoverInterruptedTagSave for the many songs of one call (info over a
// library), with fewer system calls: each folder's names are read once, and
// a song is looked at alone only when its folder holds a journal, cannot be
// read, or the song's own name is a link (its journal lies beside the song
// it names).
class InterruptedTagSaves {
 public:
  // `link`: whether `path` itself is a link, when the caller knows.
  platform::Status Recover(const std::string& path, std::optional<bool> link = std::nullopt);

 private:
  std::unordered_map<std::string, bool> journal_in_folder_;  // by folder as given
};

// The steps of a save, in order: through a copy, or in place (ID3v1 only).
enum class TagWriteStep {
  kCopyCreated,     // the hidden copy exists, still empty
  kCopyWritten,     // the song's bytes are in the copy
  kTagsWritten,     // TagLib has saved the tags into the copy
  kReadyToReplace,  // the copy is complete and flushed; next: the rename
  kReplaced,        // the copy has been renamed over the song
  kBlockMeasured,   // in place: the song's end was read and the block built;
                    // next: a second look at the end, then the write
  kBlockWritten,    // in place: the block is in; next: the check that the
                    // song ends in it
  kJournalWritten,  // in place (a song with other names or another owner):
                    // the old bytes are in the journal; next: the new ones
  kWrittenInPlace,  // in place: the new bytes are in and flushed; next:
                    // the journal's removal
};
// The name of a step as tests spell it ("copy-created", ...); empty if none.
std::string_view TagWriteStepName(TagWriteStep step);

// For tests only: called at each step of every save with the song's path
// and the copy's (empty for a save in place), to disturb the save there
// (replace the song, append to it, stop the process). An empty function
// removes the hook. Not thread-safe.
using TagWriteStepHook =
    std::function<void(TagWriteStep step, const std::string& song, const std::string& copy)>;
void SetTagWriteStepHookForTesting(TagWriteStepHook hook);

}  // namespace spinvert
