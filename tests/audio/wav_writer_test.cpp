// WavWriter on its own: the container it picks for a length, the change to
// RF64 when the samples outgrow a RIFF file, and the removal of part files
// that killed processes left behind.
#include "audio/wav_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using audio::WavWriter;
using testing::Bytes;
using testing::Le32;
using testing::Le64;
using testing::LittleEndian;

struct ContainerCase {
  const char* name;
  std::uint64_t riff_data_limit;
  int channels;
  std::vector<std::size_t> writes;  // sample counts, each flushed to the file
  const char* riff;                 // "RIFF" or "RF64"
  bool plain_header;                // the 44-byte PCM header
};

class WavContainerTest : public ::testing::TestWithParam<ContainerCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(WavContainerTest, KeepsEverySampleInTheContainerItsLengthNeeds) {
  const ContainerCase& c = GetParam();
  const fs::path path = dir_ / "out.wav";
  WavWriter writer(c.riff_data_limit);
  ASSERT_EQ(writer.Create(path.string(), 22050, c.channels).text(), "");
  std::vector<std::int16_t> all;
  for (std::size_t count : c.writes) {
    const std::vector<std::int16_t> part = testing::SamplePattern(count, all.size());
    ASSERT_EQ(writer.Write(part.data(), part.size()).text(), "");
    ASSERT_EQ(writer.Flush().text(), "");
    all.insert(all.end(), part.begin(), part.end());
  }
  ASSERT_EQ(writer.Commit().text(), "");

  const Bytes file = testing::ReadFileBytes(path);
  const Bytes samples = LittleEndian(all);
  const testing::WavContents wav = testing::ReadWav(path);
  EXPECT_EQ(wav.riff, c.riff);
  EXPECT_EQ(wav.channels, c.channels);
  EXPECT_EQ(wav.rate, 22050u);
  EXPECT_EQ(wav.bits, 16);
  ASSERT_EQ(wav.data.size(), samples.size());
  const auto differ = std::mismatch(samples.begin(), samples.end(), wav.data.begin());
  EXPECT_TRUE(differ.first == samples.end())
      << "samples differ from byte " << (differ.first - samples.begin());
  if (c.plain_header) {
    ASSERT_EQ(file.size(), 44 + samples.size());
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "fmt ");
    EXPECT_EQ(Le32(file, 16), 16u);
    EXPECT_EQ(wav.format_tag, 1);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(Le32(file, 40), samples.size());
  }
  if (wav.riff == "RIFF") {
    EXPECT_TRUE(wav.sizes_agree);
  } else {
    // The 32-bit fields say "see ds64"; ds64 holds the true sizes.
    EXPECT_EQ(Le32(file, 4), 0xFFFFFFFFu);
    ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "ds64");
    EXPECT_EQ(Le64(file, 20), file.size() - 8);
    EXPECT_EQ(Le64(file, 28), samples.size());
    EXPECT_EQ(Le64(file, 36), samples.size() / (2 * c.channels));
    const std::size_t data_at = file.size() - samples.size();
    EXPECT_EQ(std::string(file.begin() + data_at - 8, file.begin() + data_at - 4), "data");
  }
  EXPECT_FALSE(fs::exists(writer.temp_path()));
}

constexpr std::uint64_t kFull = audio::kRiffDataLimit;

INSTANTIATE_TEST_SUITE_P(
    Lengths, WavContainerTest,
    ::testing::Values(
        ContainerCase{"StereoSongIsPlainPcm", kFull, 2, {6000}, "RIFF", true},
        ContainerCase{"MonoSongInTwoWritesIsPlainPcm", kFull, 1, {3000, 5}, "RIFF", true},
        // Just below the limit is still the plain 44-byte header: no room is
        // reserved, no extensible format.
        ContainerCase{"JustBelowTheLimitIsPlainPcm", 10000, 2, {2000, 2000, 998}, "RIFF", true},
        // Passing the limit part-way: the samples written so far move behind
        // the RF64 header and later writes follow them.
        ContainerCase{
            "PassingTheLimitPartWayBecomesRf64", 10000, 2, {2000, 2000, 2000, 2000}, "RF64", false},
        ContainerCase{"OneWritePastTheLimitBecomesRf64", 1000, 1, {5001}, "RF64", false},
        ContainerCase{"LimitPassedByTheFirstWriteBecomesRf64", 1000, 2, {1000, 2}, "RF64", false},
        // Exactly at the limit is still RIFF.
        ContainerCase{"DataExactlyAtTheLimitStaysPlain", 4000, 2, {1000, 1000}, "RIFF", true}),
    [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

// Samples another thread writes into the file at the place PlaceAhead
// gives, between two runs of Write: taken, they count as written; never
// taken, they leave no trace, whatever the writer writes after.
struct PlacedCase {
  const char* name;
  std::uint64_t riff_data_limit;
  std::size_t before;  // samples written first
  std::size_t placed;  // samples written in place after them
  bool taken;
  std::size_t after;  // samples written last
  const char* riff;
};

class WavPlacedTest : public ::testing::TestWithParam<PlacedCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(WavPlacedTest, HoldsWhatWasTakenAndNothingElse) {
  const PlacedCase& c = GetParam();
  const fs::path path = dir_ / "out.wav";
  WavWriter writer(c.riff_data_limit);
  ASSERT_EQ(writer.Create(path.string(), 22050, 2).text(), "");
  const std::vector<std::int16_t> before = testing::SamplePattern(c.before, 0);
  ASSERT_EQ(writer.Write(before.data(), before.size()).text(), "");
  const std::optional<audio::PlacedSamples> place = writer.PlaceAhead();
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->offset, 44 + c.before * 2);
  EXPECT_EQ(place->room, c.riff_data_limit - c.before * 2);
  const std::vector<std::int16_t> placed = testing::SamplePattern(c.placed, 7 * c.before + 1);
  std::thread([&] {
    const Bytes bytes = LittleEndian(placed);
    EXPECT_EQ(platform::WriteDescriptorAt(place->fd, static_cast<std::int64_t>(place->offset),
                                          bytes.data(), bytes.size()),
              static_cast<std::int64_t>(bytes.size()));
  }).join();
  std::vector<std::int16_t> all = before;
  if (c.taken) {
    ASSERT_EQ(writer.TakePlaced(placed.size() * 2).text(), "");
    all.insert(all.end(), placed.begin(), placed.end());
  }
  const std::vector<std::int16_t> after = testing::SamplePattern(c.after, 3 * c.before + 5);
  ASSERT_EQ(writer.Write(after.data(), after.size()).text(), "");
  all.insert(all.end(), after.begin(), after.end());
  ASSERT_EQ(writer.Commit().text(), "");

  const testing::WavContents wav = testing::ReadWav(path);
  EXPECT_EQ(wav.riff, c.riff);
  EXPECT_EQ(wav.data, LittleEndian(all));
  // Nothing lies past the samples, and the header's sizes say so.
  const Bytes file = testing::ReadFileBytes(path);
  ASSERT_GE(file.size(), wav.data.size());
  EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), file.end() - wav.data.size()));
  if (wav.riff == "RIFF") {
    EXPECT_TRUE(wav.sizes_agree);
  } else {
    EXPECT_EQ(Le64(file, 20), file.size() - 8);
  }
  EXPECT_EQ(writer.facts().frames, static_cast<std::int64_t>(all.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(InPlace, WavPlacedTest,
                         ::testing::Values(PlacedCase{"TakenSamplesLieBetweenTheWrites", kFull,
                                                      3000, 5000, true, 1000, "RIFF"},
                                           PlacedCase{"UntakenSamplesAreWrittenOver", kFull, 3000,
                                                      2000, false, 4000, "RIFF"},
                                           PlacedCase{"UntakenSamplesPastTheLastWriteAreCutOff",
                                                      kFull, 3000, 5000, false, 1000, "RIFF"},
                                           // The file turns into RF64 after all: the samples move
                                           // up, and what was placed beyond them still goes.
                                           PlacedCase{"UntakenSamplesGoWhenTheFileBecomesRf64",
                                                      20000, 3000, 8000, false, 9000, "RF64"}),
                         [](const ::testing::TestParamInfo<PlacedCase>& info) {
                           return info.param.name;
                         });

TEST(WavPlaced, NoPlaceWhereTheFileConvertsTheSamples) {
  struct Row {
    int rate;
    int channels;
    WavWriter::Format format;
    bool offered;
  };
  const Row rows[] = {
      {44100, 2, WavWriter::Format::kCdAudio, true},    // already the CD format
      {22050, 2, WavWriter::Format::kCdAudio, false},   // resampled
      {44100, 1, WavWriter::Format::kCdAudio, false},   // doubled to stereo
      {22050, 1, WavWriter::Format::kAsWritten, true},  // as written
  };
  testing::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
    WavWriter writer;
    ASSERT_EQ(writer.Create((dir / "out.wav").string(), row.rate, row.channels, row.format).text(),
              "");
    EXPECT_EQ(writer.PlaceAhead().has_value(), row.offered);
    writer.Discard();
  }
}

// The real limit, passed by a song whose length was not known: 4.2 GB of
// samples written, 4 GB of them moved. Only on request.
TEST(WavPastTheRealLimit, UnknownLengthBecomesRf64WithEverySample) {
  if (std::getenv("SPINVERT_TEST_LARGE_WAV") == nullptr) {
    GTEST_SKIP() << "writes 4.2 GB and moves 4 GB; set SPINVERT_TEST_LARGE_WAV=1 to run it";
  }
  testing::TempDir dir;
  const fs::path path = dir / "long.wav";
  constexpr std::size_t kBlock = 1 << 20;  // samples per write
  constexpr std::size_t kBlocks = 2100;    // 4,404,019,200 bytes of samples
  WavWriter writer;
  ASSERT_EQ(writer.Create(path.string(), 48000, 2).text(), "");
  std::vector<std::int16_t> block = testing::SamplePattern(kBlock);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    block[0] = static_cast<std::int16_t>(i);  // each block marked with its number
    ASSERT_EQ(writer.Write(block.data(), block.size()).text(), "") << "block " << i;
  }
  ASSERT_EQ(writer.Commit().text(), "");

  const std::uint64_t data_bytes = std::uint64_t{kBlock} * kBlocks * 2;
  std::ifstream in(path, std::ios::binary);
  Bytes head(104);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const std::uint64_t file_size = fs::file_size(path);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
  EXPECT_EQ(Le64(head, 20), file_size - 8);
  EXPECT_EQ(Le64(head, 28), data_bytes);
  const std::uint64_t data_at = file_size - data_bytes;
  ASSERT_LE(data_at, head.size());
  EXPECT_EQ(std::string(head.begin() + data_at - 8, head.begin() + data_at - 4), "data");
  // The first two samples of a few blocks, before and after the limit.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2047}, kBlocks - 1}) {
    Bytes first(4);
    in.seekg(static_cast<std::streamoff>(data_at + i * kBlock * 2));
    in.read(reinterpret_cast<char*>(first.data()), 4);
    EXPECT_EQ(testing::Le16(first, 0), static_cast<std::uint16_t>(i)) << "block " << i;
    EXPECT_EQ(static_cast<std::int16_t>(testing::Le16(first, 2)), block[1]) << "block " << i;
  }
  in.close();
  fs::remove(path);
}

// A pid that no process has: a child that has ended and been reaped.
pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class StalePartFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = ::fork();
    if (live_ == 0) {
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(live_, 0);
  }
  void TearDown() override {
    ::kill(live_, SIGKILL);
    ::waitpid(live_, nullptr, 0);
  }
  void Touch(const std::string& name) { testing::WriteFileBytes(dir_ / name, Bytes{1, 2, 3}); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  pid_t live_ = -1;
};

TEST_F(StalePartFilesTest, RemovesOnlyPartFilesOfEndedProcesses) {
  const std::string dead = std::to_string(DeadPid());
  const std::string cut_name(200, 'x');  // a long final name, cut in the hidden one
  const std::vector<std::string> stale = {
      audio::PartFileName("song.wav", std::stoll(dead), 0),
      "." + cut_name + "." + dead + "-12.part",
      ".LOUD.WAV." + dead + "-3.part",
  };
  const std::vector<std::string> kept = {
      audio::PartFileName("song.wav", live_, 0),
      audio::PartFileName("song.wav", ::getpid(), 7),
      "song.wav." + dead + "-0.part",  // not hidden
      ".song.wav." + dead + "-0.part.bak",
      ".song.mp3." + dead + "-0.part",  // not a WAV's
      "." + cut_name + "y." + dead + "-0.part",
      ".song.wav." + dead + ".part",
      ".song.wav." + dead + "-.part",
      ".song.wav.0" + dead + "-0.part",
      ".song.wav." + dead + "-0x.part",
      ".song.wav.+" + dead + "-0.part",
      ".song.wav.0-0.part",
      ".song.wav.99999999999-0.part",
      ".wav." + dead + "-0.part",
      "." + dead + "-0.part",
      ".song.wav",
  };
  for (const std::string& name : stale) Touch(name);
  for (const std::string& name : kept) Touch(name);
  // Only regular files: a folder or a link of a stale name stays, and so
  // does the file the link points at.
  const std::string folder_name = ".dir.wav." + dead + "-1.part";
  const std::string link_name = ".link.wav." + dead + "-1.part";
  fs::create_directory(dir_ / folder_name);
  fs::create_symlink(dir_ / kept.front(), dir_ / link_name);

  EXPECT_EQ(audio::RemoveStalePartFiles(dir_.path().string()), static_cast<int>(stale.size()));
  std::vector<std::string> expected = kept;
  expected.push_back(folder_name);
  expected.push_back(link_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

TEST_F(StalePartFilesTest, AFileBeingWrittenIsRecognisedAndKept) {
  WavWriter writer;
  ASSERT_EQ(writer.Create((dir_ / "now.wav").string(), 8000, 1).text(), "");
  const std::string name = fs::path(writer.temp_path()).filename();
  EXPECT_EQ(audio::PartFileOwner(name), ::getpid());
  EXPECT_EQ(audio::RemoveStalePartFiles(dir_.path().string()), 0);
  EXPECT_TRUE(fs::exists(writer.temp_path()));
}

TEST_F(StalePartFilesTest, AMissingFolderRemovesNothing) {
  EXPECT_EQ(audio::RemoveStalePartFiles((dir_ / "absent").string()), 0);
}

}  // namespace
}  // namespace spinvert
