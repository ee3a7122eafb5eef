// The merged tag reader: one row per tag fixture, with the values mutagen
// reads from the same file (recorded when the fixtures were made; the
// command-line test compares with mutagen at run time), then covers and
// damaged tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/song_tags.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

// Checks ReadSongTags from three sides: real fixture files against a table of expected values,
// small ID3v2.3 tags built in memory, and cut or lying input. Rows() supplies the table, and each
// row becomes one run of the parameterized test, which reads the file by path, compares fields
// through ExpectField and ExpectNumber, then reads the same bytes from memory. Id3v23Tag builds
// the one-frame tags for the plain tests. The tests share no mutable state, so they can run in any
// order.
constexpr TagSource k2 = TagSource::kId3v2;
constexpr TagSource kApe = TagSource::kApe;
constexpr TagSource k1 = TagSource::kId3v1;

// Rows fill this by position, so the order of the members must match the order of the braces in
// Rows(). A field given as {} expects an empty value and the default source, so a reader that
// names a source for a missing field fails the row.
struct Expected {
  const char* fixture;
  std::vector<std::string> sources;
  TagField title, artist, album, album_artist, year, genre, comment;
  TagNumber track, disc;
  int picture_type;  // -1: no picture
  // Compared only when picture_type is 0 or more; rows without a picture write 0 here.
  std::uint64_t picture_size;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Expected. It
// makes a failing row show its fixture path instead of a dump of the struct.
void PrintTo(const Expected& row, std::ostream* os) {
  *os << row.fixture;
}

const std::vector<Expected>& Rows() {
  // Built on the first call, so the rows exist whenever gtest asks for them, whatever the order of
  // static initialization.
  static const std::vector<Expected> rows = {
      {"tags/id3v22.mp3",
       {"ID3v2.2"},
       {"Two Two Title", k2},
       {"Old Tagger", k2},
       {"Version Two", k2},
       {},
       {"1999", k2},
       {"Rock", k2},
       {"two two comment", k2},
       {7, 0, k2},
       {},
       -1,
       0},
      {"tags/id3v23-utf16.mp3",
       {"ID3v2.3"},
       {"Grüße aus der Schweiz (Live at Montreux)", k2},
       {"Ünïcødé 歌手", k2},
       {"Zürich Nights", k2},
       {},
       {"2001", k2},
       {"Rock", k2},
       {"lame comment", k2},
       {3, 12, k2},
       {},
       -1,
       0},
      // The described "iTunNORM" comment and the "Other" picture come first
      // in the file; the plain comment and the front cover are chosen.
      {"tags/id3v24-utf8.mp3",
       {"ID3v2.4"},
       {"Ναι 夜曲", k2},
       {"Ärtist", k2},
       {"Ålbum", k2},
       {"Various Artists", k2},
       {"2003-05-01", k2},
       {"Jazz", k2},
       {"the real comment", k2},
       {3, 12, k2},
       {1, 2, k2},
       3,
       1000},
      {"tags/genre-ref.mp3",
       {"ID3v2.3"},
       {"Referenced", k2},
       {},
       {},
       {},
       {},
       {"Rock", k2},
       {},
       {3, 12, k2},
       {},
       -1,
       0},
      // ID3v2 wins where it holds a value (the full title, not the 30
      // characters of ID3v1); ID3v1 fills the fields ID3v2 lacks.
      {"tags/both-disagree.mp3",
       {"ID3v2.3", "ID3v1.1"},
       {"Grüße aus der Schweiz (Live at Montreux)", k2},
       {"Version Two", k2},
       {"Only In One", k1},
       {},
       {"1987", k1},
       {"Jazz", k1},
       {"one comment", k1},
       {5, 0, k1},
       {},
       -1,
       0},
      {"tags/ape-id3v1.mp3",
       {"APEv2", "ID3v1"},
       {"APE Title", kApe},
       {"APE Ärtist", kApe},
       {"V1 Album", k1},
       {"APE Band", kApe},
       {"2010", k1},
       {"Electronic", kApe},
       {"v1 comment", k1},
       {4, 9, kApe},
       {},
       -1,
       0},
      // mutagen reads no tag from these two: it looks for ID3v2 only at the
      // start, and gives up on a size that passes the end of the file.
      {"tags/id3v24-footer-end.mp3",
       {"ID3v2.4"},
       {"Tag At The End", k2},
       {"Footer", k2},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       -1,
       0},
      {"tags/lying-size.mp3",
       {"ID3v2.3"},
       {"Lying Size", k2},
       {"Liar", k2},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       -1,
       0},
      {"mpeg1-l3-cbr64-mono-notag.mp3", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, -1, 0},
      {"mpeg1-l3-cbr192-stereo-apic.mp3",
       {"ID3v2.4"},
       {"Picture In Front", k2},
       {"Fixture Maker", k2},
       {"Test Fixtures", k2},
       {},
       {"2024", k2},
       {"Rock", k2},
       {"random bytes as a picture", k2},
       {4, 0, k2},
       {},
       3,
       32768},
  };
  return rows;
}

class SongTagsFixtureTest : public ::testing::TestWithParam<Expected> {};

// Both checks are EXPECT, not ASSERT, so one wrong field does not hide the others. Checking the
// source as well catches a right text taken from the wrong tag.
void ExpectField(const char* name, const TagField& got, const TagField& want) {
  EXPECT_EQ(got.text, want.text) << name;
  EXPECT_EQ(got.source, want.source) << name << " from " << TagSourceName(got.source);
}

// A zero means the part is absent: {7, 0, k2} is track 7 with no total.
void ExpectNumber(const char* name, const TagNumber& got, const TagNumber& want) {
  EXPECT_EQ(got.number, want.number) << name;
  EXPECT_EQ(got.total, want.total) << name;
  EXPECT_EQ(got.source, want.source) << name;
}

TEST_P(SongTagsFixtureTest, ReadsAndMergesAsPlayersDo) {
  const Expected& want = GetParam();
  // The second argument is left at its default here, which is why the picture's bytes must be
  // empty below while its type and size are still known.
  const SongTags tags = ReadSongTags(testing::DataPath(want.fixture).string());
  EXPECT_EQ(tags.sources, want.sources);
  ExpectField("title", tags.title, want.title);
  ExpectField("artist", tags.artist, want.artist);
  ExpectField("album", tags.album, want.album);
  ExpectField("album artist", tags.album_artist, want.album_artist);
  ExpectField("year", tags.year, want.year);
  ExpectField("genre", tags.genre, want.genre);
  ExpectField("comment", tags.comment, want.comment);
  ExpectNumber("track", tags.track, want.track);
  ExpectNumber("disc", tags.disc, want.disc);
  EXPECT_EQ(tags.picture.present, want.picture_type >= 0);
  if (want.picture_type >= 0) {
    EXPECT_EQ(tags.picture.type, want.picture_type);
    EXPECT_EQ(tags.picture.size, want.picture_size);
    EXPECT_TRUE(tags.picture.data.empty()) << "bytes copied though not asked for";
  }
  EXPECT_EQ(tags.HasAny(), !want.sources.empty());

  // The same bytes from memory read the same.
  const testing::Bytes bytes = testing::ReadFileBytes(testing::DataPath(want.fixture));
  // Only the sources and the title are compared, against the result of the read by path rather
  // than against the row.
  const SongTags from_memory = ReadSongTags(bytes);
  EXPECT_EQ(from_memory.sources, tags.sources);
  EXPECT_EQ(from_memory.title.text, tags.title.text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SongTagsFixtureTest, ::testing::ValuesIn(Rows()));

// An ID3v2.3 tag of one frame, sizes big-endian (synch-safe in the header).
testing::Bytes Id3v23Tag(const std::string& id, const testing::Bytes& body) {
  testing::Bytes frame(id.begin(), id.end());
  const auto size = static_cast<std::uint32_t>(body.size());
  // The frame size counts the body alone, without the frame's ten header bytes. A body of 4 bytes
  // gives 0, 0, 0, 4.
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(size >> shift));
  // The two flag bytes that end the frame header.
  frame.insert(frame.end(), {0, 0});
  frame.insert(frame.end(), body.begin(), body.end());
  testing::Bytes tag = {'I', 'D', '3', 3, 0, 0};
  // Counts the frame with its header but not the ten bytes of the tag header.
  const auto tag_size = static_cast<std::uint32_t>(frame.size());
  // Seven bits go in each byte so that the top bit stays clear. The cover test's frame of 512024
  // bytes gives 0, 31, 32, 24.
  for (int shift : {21, 14, 7, 0})
    tag.push_back(static_cast<std::uint8_t>((tag_size >> shift) & 0x7F));
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

TEST(SongTagsTest, LargeCoverGivesTypeMimeSizeAndBytesOnRequest) {
  const std::string mime = "image/jpeg";
  // The text encoding byte, 0 for Latin-1, comes before the mime type.
  testing::Bytes apic = {0};
  apic.insert(apic.end(), mime.begin(), mime.end());
  apic.insert(apic.end(), {0, 3, 0});  // end of mime, front cover, empty description
  testing::Bytes image(500 * 1024);
  // The values step by 31 and wrap at 256, so neighbouring bytes differ and a shifted or cut copy
  // would not compare equal.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
  apic.insert(apic.end(), image.begin(), image.end());
  testing::Bytes file = Id3v23Tag("APIC", apic);
  // This fixture has a tag of its own but no picture, as its row in Rows() says, so the picture
  // found can only come from the tag put in front.
  const testing::Bytes audio = testing::ReadFileBytes(testing::DataPath("tags/genre-ref.mp3"));
  file.insert(file.end(), audio.begin(), audio.end());
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "cover.mp3", file);

  const SongTags bare = ReadSongTags((dir / "cover.mp3").string());
  EXPECT_TRUE(bare.picture.present);
  EXPECT_EQ(bare.picture.type, 3);
  EXPECT_EQ(bare.picture.type_name, "Front Cover");
  EXPECT_EQ(bare.picture.mime, "image/jpeg");
  EXPECT_EQ(bare.picture.size, image.size());
  EXPECT_TRUE(bare.picture.data.empty());
  EXPECT_TRUE(bare.HasAny());

  // Passing true asks for the picture's bytes, which must match the image exactly, without the
  // mime type or description before it.
  const SongTags full = ReadSongTags((dir / "cover.mp3").string(), true);
  EXPECT_EQ(full.picture.data, image);
}

TEST(SongTagsTest, TrackAndGenreForms) {
  struct Case {
    const char* frame;
    std::string text;
    std::string genre;
    unsigned track, total;
  };
  // Each case has a single frame, so the other frame's fields must stay empty or 0. Repeated names
  // collapse, as "(17)Rock" gives one "Rock", while different ones are joined with " / ". An
  // unknown number such as "(999)" gives no genre, and "/12" keeps the total although the number
  // is missing.
  const Case cases[] = {
      {"TCON", "(17)", "Rock", 0, 0},
      {"TCON", "(17)Rock", "Rock", 0, 0},
      {"TCON", "(8)(17)", "Jazz / Rock", 0, 0},
      {"TCON", "17", "Rock", 0, 0},
      {"TCON", "(RX)", "Remix", 0, 0},
      {"TCON", "(8)Jazz", "Jazz", 0, 0},
      {"TCON", "(999)", "", 0, 0},
      {"TCON", "Synthpop", "Synthpop", 0, 0},
      {"TRCK", "3/12", "", 3, 12},
      {"TRCK", " 4 / 9 ", "", 4, 9},
      {"TRCK", "/12", "", 0, 12},
      {"TRCK", "x", "", 0, 0},
  };
  for (const Case& c : cases) {
    testing::Bytes body = {0};
    body.insert(body.end(), c.text.begin(), c.text.end());
    const SongTags tags = ReadSongTags(Id3v23Tag(c.frame, body));
    EXPECT_EQ(tags.genre.text, c.genre) << c.text;
    EXPECT_EQ(tags.track.number, c.track) << c.text;
    EXPECT_EQ(tags.track.total, c.total) << c.text;
  }
}

// Damaged tags are read as far as they are sound and never crash: every
// cut of a tagged file, and headers whose sizes lie.
TEST(SongTagsTest, DamagedTagsNeverFail) {
  for (const char* fixture : {"tags/id3v24-utf8.mp3", "tags/ape-id3v1.mp3",
                              "tags/id3v24-footer-end.mp3", "tags/id3v22.mp3"}) {
    const testing::Bytes whole = testing::ReadFileBytes(testing::DataPath(fixture));
    // Cuts fall at 0, 7, 14 and so on. The cut at 0 also covers an empty head and the whole file
    // as the tail.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
      // The head loses the end of the file and the tail its start, so tags at either end are
      // broken. Each is a copy of exact size, so reading past the cut leaves the vector.
      const testing::Bytes head(whole.begin(), whole.begin() + static_cast<long>(cut));
      (void)ReadSongTags(head);
      const testing::Bytes tail(whole.begin() + static_cast<long>(cut), whole.end());
      (void)ReadSongTags(tail);
    }
  }
  testing::Bytes lying = Id3v23Tag("TIT2", {0, 'T', 'i', 't'});
  // Index 14 is the first size byte, after ten bytes of tag header and four of frame id. The size
  // turns from 4 into 0x7F000004, while the tag header still says 14.
  lying[14] = 0x7F;  // the frame claims two gigabytes
  // The frame is dropped whole; the three letters that are present do not become a title.
  EXPECT_TRUE(ReadSongTags(lying).title.empty());
  // A file that cannot be opened gives an empty result, not an exception.
  EXPECT_TRUE(ReadSongTags("/nonexistent/song.mp3").sources.empty());
}

}  // namespace
}  // namespace spinvert
