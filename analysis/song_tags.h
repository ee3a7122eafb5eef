// SongTags: the tags of a song as players see them, read with TagLib.
//
// A song may carry ID3v2 (2.2, 2.3 or 2.4, at its start or appended with a
// footer), APEv2 and ID3v1 at once. ReadSongTags reads each that is there
// and merges them field by field the way players do: the ID3v2 value wins,
// then APE, then ID3v1. Every field remembers the tag it came from, so a
// caller can say "Title (ID3v2.4)" or fall back when nothing holds a value.
// Text is UTF-8 whatever the tag stored (ISO-8859-1, UTF-16, UTF-8).
//
// The analyser's own ID3v1 reading (analysis/id3.h) stays as it is; this is
// the richer view beside it. A corrupt or hostile tag is read as far as it
// is sound and never stops the song from being listed, played or exported:
// ReadSongTags does not throw and returns what it could read. A compressed
// ID3v2 frame may inflate to at most kMaxInflatedFrame bytes (all of one
// tag's together to twice that), whatever size it states; one that would
// inflate to more is left out and named in `warnings`. A compressed cover
// is held inflated only when its bytes are asked for.
//
//   const SongTags tags = ReadSongTags("/music/song.mp3");
//   if (!tags.title.empty()) ...   // tags.title.source says where it came from
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace spinvert {

namespace platform {
class File;
}

// The most one compressed ID3v2 frame may inflate to (64 MiB).
inline constexpr std::uint64_t kMaxInflatedFrame = std::uint64_t{64} << 20;

// The kind of tag a value was read from.
enum class TagSource : std::uint8_t { kNone, kId3v2, kApe, kId3v1 };

// One merged field: its text (UTF-8; empty when no tag holds it) and the tag
// that gave it.
struct TagField {
  std::string text;
  TagSource source = TagSource::kNone;
  [[nodiscard]] bool empty() const { return text.empty(); }
};

// One number of a pair such as track "3/12": 0 when absent.
struct TagNumber {
  unsigned number = 0;
  unsigned total = 0;
  TagSource source = TagSource::kNone;
};

// The first picture of the song's tags, preferring the front cover.
struct TagPicture {
  bool present = false;
  int type = 0;                     // the ID3v2 APIC picture type (3 = front cover)
  std::string type_name;            // "Front Cover", "Other", ...
  std::string mime;                 // "image/jpeg"
  std::uint64_t size = 0;           // bytes of the image
  std::vector<unsigned char> data;  // the image, only when asked for
};

struct SongTags {
  // `year` is the date as the tag stores it: "2021", or the whole
  // recording time of ID3v2.4 ("2021-03-04"; TagLib joins ID3v2.3's TYER
  // and TDAT into it).
  TagField title, artist, album, album_artist, year, genre, comment;
  TagNumber track, disc;
  // "1" when the song is marked as part of a compilation (ID3v2 TCMP, APE
  // "Compilation" holding a number other than 0); empty otherwise.
  TagField compilation;
  TagPicture picture;
  // The tags present, in merge order, with their versions: "ID3v2.4",
  // "APEv2", "ID3v1" (or "ID3v1.1"). Empty for a song without tags.
  std::vector<std::string> sources;
  // What was left out of the tags, one sentence each for the user
  // ("ID3v2 frame APIC left out: it inflates to more than 64 MiB").
  std::vector<std::string> warnings;
  // True when at least one field holds a value.
  [[nodiscard]] bool HasAny() const;
};

// A copy of `tags` without the cover's bytes (the picture's facts stay),
// for a reader that needs the texts only.
SongTags WithoutPictureData(const SongTags& tags);

// Reads and merges the tags of the file at `path` (UTF-8 or local 8-bit
// path). `with_picture_data` also copies the cover's bytes; without it a
// compressed cover is inflated only to be measured, never held. Never
// throws; a file that cannot be opened gives empty tags.
SongTags ReadSongTags(const std::string& path, bool with_picture_data = false);
// The same for a whole file held in memory.
SongTags ReadSongTags(std::span<const std::uint8_t> bytes, bool with_picture_data = false);

// Bytes of a file that a caller has read already, and where they lie.
struct HeldBytes {
  std::int64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// The same for a file the caller has open, of `size` bytes: a read that
// lies wholly within one of `held` is answered from it, any other is read
// from `file`. A caller that has just read the start and the end of the
// file (the analyser's scan) so pays no system call for the tags of most
// songs, and never opens the file a second time.
SongTags ReadSongTags(platform::File& file, std::int64_t size, std::span<const HeldBytes> held,
                      bool with_picture_data = false);

// "ID3v2", "APE", "ID3v1", or "" for kNone.
const char* TagSourceName(TagSource source);

}  // namespace spinvert
