// The song's region between its tags, and the input as the decoder reads
// it: long zero stretches left out, everything else passed on, each byte
// read from the disk once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "audio/input_reader.h"
#include "tests/support/test_support.h"

namespace spinvert::audio {
namespace {

using testing::Bytes;

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An ID3v2 tag of `size` bytes in all (header, body of zeros as padding,
// and a footer when asked).
Bytes Id3v2(std::size_t size, bool footer = false) {
  const std::size_t body = size - 10 - (footer ? 10 : 0);
  Bytes head{'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  for (int shift : {21, 14, 7, 0})
    head.push_back(static_cast<std::uint8_t>((body >> shift) & 0x7F));
  Bytes tag = Cat({head, Bytes(body, 0)});
  if (footer) {
    Bytes foot = head;
    foot[0] = '3';
    foot[1] = 'D';
    foot[2] = 'I';
    tag = Cat({tag, foot});
  }
  return tag;
}

Bytes Id3v1() {
  Bytes tag = Text("TAG");
  tag.resize(128, ' ');
  return tag;
}

// An APE tag with header and footer, 32 + items + 32 bytes.
Bytes Ape(std::size_t items) {
  auto block = [&](bool is_header) {
    Bytes b = Text("APETAGEX");
    const std::uint32_t size = static_cast<std::uint32_t>(items + 32);
    const std::uint32_t fields[] = {2000, size, 0, 0x80000000u | (is_header ? 0x20000000u : 0)};
    for (std::uint32_t f : fields) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
    }
    b.resize(32, 0);
    return b;
  };
  return Cat({block(true), Bytes(items, 'x'), block(false)});
}

Bytes Lyrics3v2(std::size_t text) {
  const Bytes body = Cat({Text("LYRICSBEGIN"), Bytes(text, 'l')});
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  return Cat({body, Text(size), Text("LYRICS200")});
}

Bytes Lyrics3v1(std::size_t text) {
  return Cat({Text("LYRICSBEGIN"), Bytes(text, 'l'), Text("LYRICSEND")});
}

const Bytes kAudio = Bytes(1000, 0xAB);

struct RegionCase {
  const char* name;
  Bytes before;
  Bytes after;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
  *os << c.name;
}

class SongRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(SongRegionTest, TagsAroundTheSongAreLeftOut) {
  const RegionCase& c = GetParam();
  const Bytes file = Cat({c.before, kAudio, c.after});
  const SongRegion region = FindSongRegion(
      static_cast<std::int64_t>(file.size()), [&](std::int64_t at, std::span<std::uint8_t> out) {
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(out.size()),
                                              static_cast<std::int64_t>(file.size()) - at);
        std::memcpy(out.data(), file.data() + at, static_cast<std::size_t>(n));
        return n;
      });
  EXPECT_EQ(region, (SongRegion{static_cast<std::int64_t>(c.before.size()),
                                static_cast<std::int64_t>(c.before.size() + kAudio.size())}));
}

INSTANTIATE_TEST_SUITE_P(
    Tags, SongRegionTest,
    ::testing::Values(
        RegionCase{"NoTags", {}, {}}, RegionCase{"OneId3v2", Id3v2(100), {}},
        // A tagger that prepends a new tag and keeps the old one.
        RegionCase{"TwoId3v2InARowWithPadding", Cat({Id3v2(100), Id3v2(70 * 1024 + 10)}), {}},
        RegionCase{
            "ThreeId3v2OneWithFooter", Cat({Id3v2(30, true), Id3v2(50), Id3v2(1 << 20)}), {}},
        RegionCase{"Id3v1", {}, Id3v1()},
        RegionCase{"AppendedId3v24WithFooterAndPadding", {}, Id3v2(256 * 1024 + 20, true)},
        RegionCase{"ApeThenId3v1", {}, Cat({Ape(200), Id3v1()})},
        RegionCase{"Lyrics3v2ThenId3v1", {}, Cat({Lyrics3v2(300), Id3v1()})},
        RegionCase{"Lyrics3v1ThenId3v1", {}, Cat({Lyrics3v1(300), Id3v1()})},
        RegionCase{"EveryKindAtBothEnds", Cat({Id3v2(100), Id3v2(4096)}),
                   Cat({Id3v2(500, true), Ape(64), Lyrics3v2(10), Id3v1()})}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the whole input through `reader` in pieces of `piece` bytes.
Bytes ReadAll(InputReader& reader, std::size_t piece) {
  Bytes all;
  Bytes buffer(piece);
  for (;;) {
    const std::int64_t got = reader.Read(buffer);
    EXPECT_GE(got, 0);
    if (got <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
  return all;
}

TEST(InputReaderTest, LeavesOutLongZeroStretchesAndReadsEachByteOnce) {
  testing::TempDir dir;
  const Bytes head = Bytes(300 * 1024, 0x11);
  const Bytes tail = Bytes(10, 0x22);
  const Bytes short_zeros(kZeroStretch - 1, 0);
  const Bytes long_zeros(kZeroStretch + 5, 0);
  // tag | 7 zeros | head | short zeros | x | long zeros | tail | long zeros | ID3v1
  const Bytes tag = Id3v2(2000);
  const Bytes file =
      Cat({tag, Bytes(7, 0), head, short_zeros, {0x33}, long_zeros, tail, long_zeros, Id3v1()});
  testing::WriteFileBytes(dir / "in.mp3", file);
  const int fd = ::open((dir / "in.mp3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const SongRegion region{static_cast<std::int64_t>(tag.size()),
                          static_cast<std::int64_t>(file.size() - 128)};
  InputReader reader(fd, region, [] { return false; });

  const Bytes seen = ReadAll(reader, 1000);
  const Bytes expected = Cat({Bytes(7, 0), head, short_zeros, {0x33}, tail});
  EXPECT_TRUE(seen == expected) << seen.size() << " bytes seen, " << expected.size() << " expected";
  EXPECT_EQ(reader.leading_zeros(), 7);
  EXPECT_EQ(reader.zero_bytes(), 2 * static_cast<std::int64_t>(long_zeros.size()));
  EXPECT_EQ(reader.zero_places(), 2);
  EXPECT_EQ(reader.expected_size(), static_cast<std::int64_t>(expected.size()));
  EXPECT_LE(reader.bytes_read(), region.end - region.begin);

  // Read back across the left-out stretch: the bytes after it map past it.
  const auto tail_at = static_cast<std::int64_t>(expected.size() - tail.size());
  EXPECT_TRUE(reader.ReadBack(tail_at, 100) == tail);
  EXPECT_TRUE(reader.ReadBack(tail_at - 1, 4) == Bytes{0x33});  // stops at the stretch

  // Progress by the decoder's position, the stretches left out counted
  // where they lie in the file.
  const double span = static_cast<double>(region.end - region.begin);
  EXPECT_DOUBLE_EQ(reader.ProgressAt(0), 0.0);
  EXPECT_DOUBLE_EQ(reader.ProgressAt(tail_at - 1), static_cast<double>(tail_at - 1) / span);
  EXPECT_DOUBLE_EQ(
      reader.ProgressAt(tail_at),
      static_cast<double>(tail_at + static_cast<std::int64_t>(long_zeros.size())) / span);
  EXPECT_DOUBLE_EQ(reader.ProgressAt(static_cast<std::int64_t>(expected.size())), 1.0);
  ::close(fd);
}

TEST(InputReaderTest, AbortFailsTheReadWithEintr) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "in.mp3", Bytes(1000, 1));
  const int fd = ::open((dir / "in.mp3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  InputReader reader(fd, {0, 1000}, [] { return true; });
  Bytes buffer(10);
  EXPECT_EQ(reader.Read(buffer), -1);
  EXPECT_EQ(errno, EINTR);
  ::close(fd);
}

}  // namespace
}  // namespace spinvert::audio
