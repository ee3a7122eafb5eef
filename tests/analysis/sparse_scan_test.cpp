// The scan over sparse files: holes are passed over without reading them
// and give exactly the record that reading their zeros gives. Each layout
// is written twice, once with its zeros as holes and once with every zero
// written, and both scans must agree in every field.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/mpeg_audio.h"
#include "platform/platform.h"
#include "tests/analysis/stream_builder.h"

namespace spinvert {
namespace {

using testing::Bytes;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

// Bytes written at an offset; every byte of the file outside the pieces is 0.
struct Piece {
  std::int64_t at;
  Bytes bytes;
};

// The file with the pieces written and the rest left as holes (where the
// file system has them).
void WriteSparse(const std::filesystem::path& path, const std::vector<Piece>& pieces,
                 std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (const Piece& piece : pieces) {
    ASSERT_EQ(::pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.at),
              static_cast<ssize_t>(piece.bytes.size()));
  }
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::close(fd), 0);
}

// The same bytes with every zero written.
void WriteDense(const std::filesystem::path& path, const std::vector<Piece>& pieces,
                std::int64_t size) {
  Bytes bytes(static_cast<std::size_t>(size), 0);
  for (const Piece& piece : pieces) {
    ASSERT_LE(piece.at + static_cast<std::int64_t>(piece.bytes.size()), size);
    std::copy(piece.bytes.begin(), piece.bytes.end(), bytes.begin() + piece.at);
  }
  testing::WriteFileBytes(path, bytes);
}

// Every field of the record a scan fills from the file's bytes (not the
// name's folder, date or volume), the offset of the first frame and the
// scan's result.
std::string ScanRecord(const TMPEGAudio& a, int result) {
  const AudioFileInfo& i = a.Info;
  std::ostringstream out;
  out << "result " << result << ", first frame " << a.FirstFrameOffset << ", valid " << a.IsValid()
      << ", tag " << i.TagHeader.view() << " '" << i.Title.view() << "' '" << i.Artist.view()
      << "' '" << i.Album.view() << "' '" << i.Year.view() << "' '" << i.Comment.view()
      << "' genre " << int{i.Genre} << " track " << int{i.Track} << ", duration " << i.Duration
      << ", length " << i.FileLength << ", version " << int{i.Version} << " layer " << int{i.Layer}
      << " rate " << i.SampleRate << " bit rate " << i.BitRate << " mode " << int{i.Mode}
      << " flags " << int{i.Copyright} << int{i.Original} << int{i.ErrorProt} << int{i.Padding}
      << " frame " << i.FrameLength << ", text '" << a.FormattedText << "'";
  return out.str();
}

struct ScanOutcome {
  std::string record;
  int pumps = 0;
};

ScanOutcome ScanWith(const std::filesystem::path& path, std::int64_t search_limit) {
  int pumps = 0;
  TMPEGAudio::SetPumpMessages([&pumps] {
    ++pumps;
    return true;
  });
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.AutoLoad = false;
  analyser.SearchLimit = search_limit;
  analyser.SetFileName(path.string());
  const int result = analyser.ScanFile();
  TMPEGAudio::SetPumpMessages({});
  return {ScanRecord(analyser, result), pumps};
}

Bytes Filled(std::size_t count, std::uint8_t value) {
  return Bytes(count, value);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) testing::Append(all, part);
  return all;
}

struct Layout {
  const char* name;
  std::vector<Piece> pieces;
  std::int64_t size;
  std::int64_t search_limit = 0;
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.name;
}

testing::TagTexts AfterTheHole() {
  testing::TagTexts texts;
  texts.title = "After The Hole";
  texts.genre = 17;
  return texts;
}

const std::vector<Layout>& Layouts() {
  // Bytes that hold no frame header, and the last three bytes of a header
  // whose fourth byte is the first zero after them.
  static const Bytes kGarbage = Filled(5000, 0x55);
  static const Bytes kSyncTail = Concat({Filled(61, 0x55), {0xFF, 0xFB, 0x90}});
  static const Bytes kStream = testing::CbrStream(12);
  static const Bytes kTagged =
      Concat({testing::CbrStream(12), testing::Id3v1Block(AfterTheHole())});
  static const std::vector<Layout> layouts = {
      {"only a hole", {}, kMiB},
      {"only a hole of an odd size", {}, kMiB + 3},
      {"stream, then a hole to the end", {{0, kStream}}, kMiB},
      {"garbage, a hole, a stream after it", {{0, kGarbage}, {kMiB, kStream}}, 2 * kMiB},
      {"a header's first bytes just before a hole",
       {{4 * kKiB - 64, kSyncTail}, {kMiB, kStream}},
       2 * kMiB},
      {"a header's first bytes end the file's data", {{64 * kKiB - 64, kSyncTail}}, kMiB},
      {"the stream starts where a hole ends", {{kMiB, kStream}}, kMiB + 8 * kKiB},
      {"holes between blocks of garbage",
       {{0, kGarbage}, {kMiB, kGarbage}, {3 * kMiB, kSyncTail}, {5 * kMiB + 17, kStream}},
       6 * kMiB},
      {"zeros written as data between holes",
       {{kMiB, Filled(300 * kKiB, 0)}, {2 * kMiB, kStream}},
       3 * kMiB},
      {"an ID3v2 tag whose size points into the hole",
       {{0, testing::Id3v2Tag(200 * 1024, 0x20)}, {kMiB, kStream}},
       2 * kMiB},
      {"an ID3v1 tag after the hole",
       {{0, kGarbage}, {kMiB, kTagged}},
       kMiB + static_cast<std::int64_t>(kTagged.size())},
      {"search limit inside the hole", {{0, kGarbage}, {kMiB, kStream}}, 2 * kMiB, 600 * kKiB},
      {"search limit one byte before the stream",
       {{0, kGarbage}, {kMiB, kStream}},
       2 * kMiB,
       kMiB - 1},
      {"search limit on the stream's first byte", {{0, kGarbage}, {kMiB, kStream}}, 2 * kMiB, kMiB},
      {"search limit past the hole", {{0, kGarbage}, {kMiB, kStream}}, 2 * kMiB, kMiB + 4096},
  };
  return layouts;
}

class SparseScanTest : public ::testing::TestWithParam<Layout> {
 protected:
  testing::TempDir dir_;
};

TEST_P(SparseScanTest, HolesGiveTheRecordTheirZerosGive) {
  const Layout& layout = GetParam();
  std::filesystem::create_directories(dir_ / "sparse");
  std::filesystem::create_directories(dir_ / "dense");
  const auto sparse = dir_ / "sparse" / "song.mp3";
  const auto dense = dir_ / "dense" / "song.mp3";
  WriteSparse(sparse, layout.pieces, layout.size);
  WriteDense(dense, layout.pieces, layout.size);

  const ScanOutcome read = ScanWith(dense, layout.search_limit);
  const ScanOutcome skipped = ScanWith(sparse, layout.search_limit);
  EXPECT_EQ(skipped.record, read.record);
  // The pump runs for the zeros a scan reads, once for a hole it skips.
  EXPECT_LE(skipped.pumps, read.pumps);
  EXPECT_EQ(skipped.pumps == 0, read.pumps == 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SparseScanTest, ::testing::ValuesIn(Layouts()));

TEST(SparseFileTest, NextDataAtNamesTheEndOfEachHole) {
  testing::TempDir dir;
  const auto path = dir / "holes.bin";
  const Bytes block = Filled(4096, 0x7E);
  WriteSparse(path, {{0, block}, {kMiB, block}}, 2 * kMiB);
  platform::File file;
  ASSERT_EQ(file.Open(path.string(), platform::File::Mode::kRead), 0);
  if (file.NextDataAt(64 * kKiB) == 64 * kKiB) {
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no holes";
  }
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},                        // data
      {100, 100},                    // inside data
      {64 * kKiB, kMiB},             // a hole up to the next data
      {kMiB + 10, kMiB + 10},        // data again
      {kMiB + 64 * kKiB, 2 * kMiB},  // only a hole follows: the end
      {3 * kMiB, 3 * kMiB},          // past the end
  };
  for (const auto& [from, expected] : cases) {
    EXPECT_EQ(file.NextDataAt(from), expected) << from;
  }
}

// Ten gibibytes of hole cost no disk; the stream behind them is found at
// its offset, and the pump still runs while the hole is passed over.
TEST(SparseFileTest, StreamBehindTenGibibytesOfHoleIsFound) {
  testing::TempDir dir;
  const auto path = dir / "far.mp3";
  const std::int64_t at = std::int64_t{10} << 30;
  WriteSparse(path, {{at, testing::CbrStream(12)}}, at + 12 * 417);
  {
    platform::File probe;
    ASSERT_EQ(probe.Open(path.string(), platform::File::Mode::kRead), 0);
    if (probe.NextDataAt(0) == 0) GTEST_SKIP() << "the file system keeps no holes";
  }
  int pumps = 0;
  TMPEGAudio::SetPumpMessages([&pumps] {
    ++pumps;
    return true;
  });
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(path.string());
  TMPEGAudio::SetPumpMessages({});
  EXPECT_TRUE(analyser.IsValid());
  EXPECT_EQ(analyser.FirstFrameOffset, at);
  EXPECT_EQ(analyser.Info.BitRate, 128);
  EXPECT_EQ(analyser.Info.Duration, 0u);  // the bytes before the first frame are no audio
  EXPECT_GE(pumps, 1);
}

}  // namespace
}  // namespace spinvert
