// Compressed ID3v2 frames: read as TagLib reads them while they stay within
// the limits, left out with a warning when inflating them would pass the
// size they state or the limits, whatever size they state. A cover is held
// inflated only when its bytes are asked for. The rows hold recipes: every
// test program lists all rows, and only the row that runs makes its bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/song_tags.h"
#include "tests/analysis/id3v2_builder.h"

namespace spinvert {
namespace {

using testing::Bytes;
using testing::CompressedBody;
using testing::Deflated;
using testing::Id3v2Frame;
using testing::Id3v2TagOf;
using testing::PictureBody;
using testing::TextBody;

constexpr std::uint32_t kMebibyte = 1 << 20;

// 100,000 bytes, more than the start of a cover held to measure it.
const Bytes& CoverImage() {
  static const Bytes image = [] {
    std::mt19937 random(7);
    Bytes bytes(100 * 1000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    bytes[0] = 0xFF;  // JPEG's start, and bytes unsynchronisation must escape
    bytes[1] = 0xD8;
    bytes[2] = 0xFF;
    return bytes;
  }();
  return image;
}

Bytes CoverBody(const std::string& description = {}) {
  return PictureBody("image/jpeg", 3, CoverImage(), description);
}

// A compressed frame stating its true inflated size.
Bytes Compressed(int version, const std::string& id, const Bytes& body,
                 std::uint16_t more_flags = 0) {
  const std::uint16_t flags =
      (version == 3 ? testing::kV23Compressed : testing::kV24Compressed) | more_flags;
  Bytes stored = CompressedBody(version, static_cast<std::uint32_t>(body.size()), Deflated(body));
  if ((more_flags & testing::kV24Unsynchronised) != 0) stored = testing::Unsynchronised(stored);
  return Id3v2Frame(version, id, stored, flags);
}

struct Readable {
  const char* name;
  Bytes (*tag)();
  std::string title, year, genre;
  bool cover;
};

void PrintTo(const Readable& row, std::ostream* os) {
  *os << row.name;
}

const Readable kReadable[] = {
    {"ID3v2.3 title",
     [] { return Id3v2TagOf(3, {Compressed(3, "TIT2", TextBody("Packed Title"))}); },
     "Packed Title", "", "", false},
    {"ID3v2.4 title with its data length",
     [] { return Id3v2TagOf(4, {Compressed(4, "TIT2", TextBody("Packed Title"))}); },
     "Packed Title", "", "", false},
    {"ID3v2.3 year and genre reference, brought to ID3v2.4 names",
     [] {
       return Id3v2TagOf(
           3, {Compressed(3, "TYER", TextBody("1999")), Compressed(3, "TCON", TextBody("(17)"))});
     },
     "", "1999", "Rock", false},
    {"ID3v2.3 cover beside a plain title",
     [] {
       return Id3v2TagOf(
           3, {Id3v2Frame(3, "TIT2", TextBody("Plain")), Compressed(3, "APIC", CoverBody())});
     },
     "Plain", "", "", true},
    {"ID3v2.4 cover with its data length",
     [] { return Id3v2TagOf(4, {Compressed(4, "APIC", CoverBody())}); }, "", "", "", true},
    // The fields run past the start of the frame held to measure it.
    {"ID3v2.3 cover with a description of 70,000 letters",
     [] { return Id3v2TagOf(3, {Compressed(3, "APIC", CoverBody(std::string(70000, 'd')))}); }, "",
     "", "", true},
    {"ID3v2.4 cover compressed, then unsynchronised",
     [] {
       return Id3v2TagOf(4, {Compressed(4, "APIC", CoverBody(), testing::kV24Unsynchronised)});
     },
     "", "", "", true},
};

class CompressedFrameTest : public ::testing::TestWithParam<Readable> {};

TEST_P(CompressedFrameTest, ReadsAsAPlainFrame) {
  const Readable& row = GetParam();
  const Bytes tag = row.tag();
  for (const bool with_picture_data : {false, true}) {
    SCOPED_TRACE(with_picture_data ? "with the picture's bytes" : "without them");
    const SongTags tags = ReadSongTags(tag, with_picture_data);
    EXPECT_EQ(tags.title.text, row.title);
    EXPECT_EQ(tags.year.text, row.year);
    EXPECT_EQ(tags.genre.text, row.genre);
    EXPECT_EQ(tags.warnings, std::vector<std::string>());
    EXPECT_EQ(tags.picture.present, row.cover);
    if (row.cover) {
      EXPECT_EQ(tags.picture.type_name, "Front Cover");
      EXPECT_EQ(tags.picture.mime, "image/jpeg");
      EXPECT_EQ(tags.picture.size, CoverImage().size());
      EXPECT_EQ(tags.picture.data, with_picture_data ? CoverImage() : Bytes());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, CompressedFrameTest, ::testing::ValuesIn(kReadable));

const Bytes kStillHere = Id3v2Frame(3, "TIT2", TextBody("Still Here"));
const Bytes kCoverHead = PictureBody("image/jpeg", 3, {0xFF, 0xD8, 0xFF});

Bytes StatedFrame(int version, const char* id, std::uint32_t stated, const Bytes& stream,
                  std::uint16_t flags) {
  return Id3v2Frame(version, id, CompressedBody(version, stated, stream), flags);
}

Bytes StatedV23(const char* id, std::uint32_t stated, const Bytes& stream) {
  return StatedFrame(3, id, stated, stream, testing::kV23Compressed);
}

// A stream of a few kilobytes that inflates just past the frame limit.
Bytes PastTheLimit() {
  return Deflated(kCoverHead, kMaxInflatedFrame);
}

// 1F 7F 7F 7F: synch-safe 64 MiB - 1, within the limit; read as a plain
// number, far more. Either way the stream stops at the limit.
constexpr std::uint32_t kJustUnder = kMaxInflatedFrame - 1;

// 48 MiB: two such frames fit into the tag's limit, a third does not.
constexpr std::uint32_t kLarge = 48 * kMebibyte;

struct LeftOut {
  const char* name;
  Bytes (*tag)();
  std::vector<std::string> warnings;
  std::string title;
  bool cover;  // a cover is still read
};

void PrintTo(const LeftOut& row, std::ostream* os) {
  *os << row.name;
}

const LeftOut kLeftOut[] = {
    {"a cover stating 400 MiB",
     [] {
       return Id3v2TagOf(3, {kStillHere, StatedV23("APIC", 400 * kMebibyte, Deflated(kCoverHead))});
     },
     {"ID3v2 frame APIC left out: it inflates to more than 64 MiB"},
     "Still Here",
     false},
    {"a cover that inflates past the size it states",
     [] {
       return Id3v2TagOf(3, {kStillHere, StatedV23("APIC", 1000, Deflated(kCoverHead, 5000))});
     },
     {"ID3v2 frame APIC left out: it inflates to more than the 1000 bytes it states"},
     "Still Here",
     false},
    {"a cover stating just under the limit that inflates past it",
     [] {
       return Id3v2TagOf(4, {kStillHere, StatedFrame(4, "APIC", kJustUnder, PastTheLimit(),
                                                     testing::kV24Compressed)});
     },
     {"ID3v2 frame APIC left out: it inflates to more than 64 MiB"},
     "Still Here",
     false},
    {"a title that inflates past the limit",
     [] {
       return Id3v2TagOf(
           4, {StatedFrame(4, "TIT2", kJustUnder, PastTheLimit(), testing::kV24Compressed)});
     },
     {"ID3v2 frame TIT2 left out: it inflates to more than 64 MiB"},
     "",
     false},
    {"three large covers: the third passes the tag's limit",
     [] {
       const Bytes stream = Deflated(kCoverHead, kLarge - kCoverHead.size());
       return Id3v2TagOf(3, {kStillHere, StatedV23("APIC", kLarge, stream),
                             StatedV23("APIC", kLarge, stream), StatedV23("APIC", kLarge, stream)});
     },
     {"ID3v2 frame APIC left out: the tag's compressed frames inflate to more than 128 MiB "
      "together"},
     "Still Here",
     true},
    // Frames the reader never looks at are never inflated.
    {"a private frame stating 4 GiB",
     [] {
       return Id3v2TagOf(
           3, {kStillHere, StatedV23("PRIV", 0xFFFFFFFF, Deflated(TextBody("x"), 4 * kMebibyte))});
     },
     {},
     "Still Here",
     false},
    // TagLib's own rules: a damaged stream gives nothing, an encrypted
    // frame is not read.
    {"a damaged stream",
     [] {
       return Id3v2TagOf(3, {kStillHere, StatedV23("APIC", 1000, Bytes{0x78, 0x9C, 0xFF, 0xFF})});
     },
     {},
     "Still Here",
     false},
    {"an encrypted cover",
     [] {
       return Id3v2TagOf(
           3, {kStillHere, StatedFrame(3, "APIC", 100, Deflated(kCoverHead),
                                       testing::kV23Compressed | testing::kV23Encrypted)});
     },
     {},
     "Still Here",
     false},
};

class LeftOutFrameTest : public ::testing::TestWithParam<LeftOut> {};

TEST_P(LeftOutFrameTest, SongKeepsItsOtherTagsAndSaysWhatWasLeftOut) {
  const LeftOut& row = GetParam();
  const Bytes tag = row.tag();
  for (const bool with_picture_data : {false, true}) {
    SCOPED_TRACE(with_picture_data ? "with the picture's bytes" : "without them");
    const SongTags tags = ReadSongTags(tag, with_picture_data);
    EXPECT_EQ(tags.warnings, row.warnings);
    EXPECT_EQ(tags.title.text, row.title);
    EXPECT_EQ(tags.picture.present, row.cover);
    EXPECT_LE(tags.picture.size, kMaxInflatedFrame);
    EXPECT_EQ(tags.picture.data.size(), with_picture_data ? tags.picture.size : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, LeftOutFrameTest, ::testing::ValuesIn(kLeftOut));

}  // namespace
}  // namespace spinvert
