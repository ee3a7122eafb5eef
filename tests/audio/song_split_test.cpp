// A song split across cores: where the parts are cut (pure), and the WAV
// joined from parts against the WAV decoded in one piece, byte for byte.
#include "audio/song_split.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::FrameKind;

// --- where the parts are cut -------------------------------------------------

constexpr FrameKind kMpeg1Layer3{1, 3, 44100, false};

// MPEG-1 Layer III, 44.1 kHz, 128 kbit/s, stereo, no CRC: 417 bytes a
// frame, 417 - 4 - 32 of them main data; `reservoir` is main_data_begin.
std::vector<std::uint8_t> Layer3Frame(int reservoir) {
  std::vector<std::uint8_t> frame(417, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;
  frame[2] = 0x90;
  frame[3] = 0x00;
  frame[4] = static_cast<std::uint8_t>(reservoir >> 1);
  frame[5] = static_cast<std::uint8_t>((reservoir & 1) << 7);
  return frame;
}

std::vector<std::uint8_t> Layer3Stream(const std::vector<int>& reservoirs) {
  std::vector<std::uint8_t> bytes;
  for (const int reservoir : reservoirs) {
    const std::vector<std::uint8_t> frame = Layer3Frame(reservoir);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

TEST(SongSplitPlan, WarmUpCoversTheReservoirAndStartsInPhase) {
  struct Row {
    const char* what;
    std::vector<int> reservoirs;  // main_data_begin of each frame
    std::int64_t first_number;    // the decoder's number of the walk's first frame
    std::size_t first;            // where the part's samples begin
    std::size_t warm_from;
  };
  const std::vector<int> none(40, 0);
  std::vector<int> deep(40, 0);
  deep[19] = 500;  // the frame before the cut reaches two frames back (381 a frame)
  std::vector<int> deep_first(40, 0);
  deep_first[20] = 511;  // the part's first frame reaches two back
  const Row rows[] = {
      // Frame 19 and one more (18), down to a multiple of 4.
      {"no reservoir", none, 0, 20, 16},
      {"no reservoir, numbers shifted", none, 3, 20, 17},
      {"reservoir of the frame before", deep, 0, 20, 16},
      {"reservoir of the first frame", deep_first, 0, 20, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::uint8_t> bytes = Layer3Stream(row.reservoirs);
    const audio::SongFrames song = audio::WalkFrames(bytes, kMpeg1Layer3);
    ASSERT_TRUE(song.reached_end);
    ASSERT_EQ(song.frames.size(), row.reservoirs.size());
    const std::vector<audio::PartPlan> plan =
        audio::PlanParts(song, kMpeg1Layer3, row.first_number, 2, 4);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].first, row.first);
    EXPECT_EQ(plan[0].warm_from, row.warm_from);
    EXPECT_EQ(plan[0].end, row.reservoirs.size());
    EXPECT_EQ((row.first_number + static_cast<std::int64_t>(plan[0].warm_from)) % 4, 0);
  }
  // Reaches counted from the walk.
  const audio::SongFrames song = audio::WalkFrames(Layer3Stream(deep_first), kMpeg1Layer3);
  EXPECT_EQ(song.frames[20].reservoir_frames, 2);
  EXPECT_EQ(audio::WalkFrames(Layer3Stream(deep), kMpeg1Layer3).frames[19].reservoir_frames, 2);
}

TEST(SongSplitPlan, SongsThatAreNotProvenExactStayInOnePiece) {
  std::vector<std::uint8_t> bytes = Layer3Stream(std::vector<int>(40, 0));
  const auto plan_of = [](const std::vector<std::uint8_t>& stream, const FrameKind& kind) {
    return audio::PlanParts(audio::WalkFrames(stream, kind), kind, 0, 2, 4);
  };
  EXPECT_FALSE(plan_of(bytes, kMpeg1Layer3).empty());
  // MPEG-2 Layer III is never cut.
  EXPECT_TRUE(audio::PlanParts(audio::WalkFrames(bytes, kMpeg1Layer3),
                               FrameKind{2, 3, 22050, false}, 0, 2, 4)
                  .empty());
  // Too short for the parts asked for.
  EXPECT_TRUE(
      audio::PlanParts(audio::WalkFrames(bytes, kMpeg1Layer3), kMpeg1Layer3, 0, 2, 30).empty());
  // A frame of another kind, junk in the middle, a last frame cut: the
  // walk stops short of the end.
  std::vector<std::uint8_t> other = bytes;
  other[417 * 20 + 3] = 0xC0;  // mono
  EXPECT_TRUE(plan_of(other, kMpeg1Layer3).empty());
  std::vector<std::uint8_t> junk = bytes;
  junk.insert(junk.begin() + 417 * 20, {0x12, 0x34, 0x56});
  EXPECT_TRUE(plan_of(junk, kMpeg1Layer3).empty());
  std::vector<std::uint8_t> cut = bytes;
  cut.resize(cut.size() - 100);
  EXPECT_TRUE(plan_of(cut, kMpeg1Layer3).empty());
}

// --- joined against one piece ------------------------------------------------

class SplitExportTest : public ::testing::Test {
 protected:
  void TearDown() override { audio::ForceSongSplitForTesting(0); }

  // How a song came out: in one piece, joined from parts kept in memory,
  // or from parts that wrote into the WAV file themselves.
  enum class Joined { kNo, kFromMemory, kInPlace };

  // The WAV file's bytes, exported to `output` ("wav:" or "wav-cd:") with
  // the song split into `parts` (0: in one piece), and how it was joined.
  std::string Export(const fs::path& input, unsigned parts, Joined& joined,
                     const std::string& output = "wav:") {
    audio::ForceSongSplitForTesting(parts);
    const std::uint64_t before = audio::SongsJoinedFromParts();
    const std::uint64_t before_in_place = audio::SongsJoinedInPlace();
    const fs::path wav = dir_ / ("out-" + std::to_string(parts) + ".wav");
    Waiter waiter;
    {
      audio::AudioEngine engine(&waiter, 0ms);
      engine.SetInputName(input.string());
      engine.OutputOpen(output + wav.string());
      engine.Play();
      EXPECT_TRUE(waiter.WaitForEnd());
      engine.OutputClose();
    }
    joined = audio::SongsJoinedInPlace() > before_in_place ? Joined::kInPlace
             : audio::SongsJoinedFromParts() > before      ? Joined::kFromMemory
                                                           : Joined::kNo;
    std::ifstream in(wav, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string Export(const fs::path& input, unsigned parts, bool& joined) {
    Joined how = Joined::kNo;
    std::string bytes = Export(input, parts, how);
    joined = how != Joined::kNo;
    return bytes;
  }

  struct Waiter : audio::EngineListener {
    void OnNotifyPlayerState(int state) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (state == audio::kStateInputEnded) ended = true;
      changed.notify_all();
    }
    bool WaitForEnd() {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, 30s, [this] { return ended; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };

  testing::TempDir dir_;
};

struct SplitCase {
  const char* song;  // a fixture, or a name made below
  bool splits;       // MPEG-2/2.5 Layer III stays in one piece
};

// Songs made here from a two-second tone and noise, beside the fixtures.
const char* const kMadeSongs[][2] = {
    {"made-l3-cbr32-mono.mp3",
     "lame -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 32 --resample 44.1"},
    {"made-l3-vbr-v0-stereo.mp3", "lame -r -s 44.1 --bitwidth 16 --signed --little-endian -V 0"},
    {"made-l3-cbr320-stereo-48k.mp3",
     "lame -r -s 48 --bitwidth 16 --signed --little-endian -b 320 --resample 48"},
    {"made-l2-cbr384-stereo.mp2", "twolame -r -s 44100 -N 2 -b 384"},
    {"made-l2-cbr32-mono-48k.mp2", "twolame -r -s 48000 -N 1 -b 32"},
};

fs::path MakeSong(const fs::path& dir, const std::string& name, const std::string& encoder) {
  const fs::path raw = dir / (name + ".raw");
  const bool mono = name.find("mono") != std::string::npos;
  const std::string rate = name.find("48k") != std::string::npos ? "48000" : "44100";
  // A chord under noise, so every layer uses its reservoir and bands.
  const std::string sox = "sox -n -r " + rate + " -b 16 -c " + (mono ? "1" : "2") + " -e signed " +
                          testing::ShellQuote(raw.string()) +
                          " synth 2 sine 220 sine 660 pinknoise remix - gain -6 2>/dev/null";
  if (testing::RunCommand(sox) != 0) return {};
  const std::string command = encoder;
  const fs::path song = dir / name;
  if (testing::RunCommand(command + " " + testing::ShellQuote(raw.string()) + " " +
                          testing::ShellQuote(song.string()) + " >/dev/null 2>&1") != 0) {
    return {};
  }
  return song;
}

TEST_F(SplitExportTest, JoinedWavIsByteIdenticalToTheOnePieceWav) {
  const SplitCase fixtures[] = {
      {"mpeg1-l1-crafted-stereo-44k.mp1", true}, {"mpeg1-l2-cbr128-dual-crc-44k.mp2", true},
      {"mpeg1-l2-cbr192-stereo-48k.mp2", true},  {"mpeg2-l2-cbr64-stereo-24k.mp2", true},
      {"mpeg1-l3-cbr128-crc.mp3", true},         {"mpeg1-l3-cbr64-mono-notag.mp3", true},
      {"mpeg1-l3-cbr192-stereo-apic.mp3", true}, {"mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3", true},
      {"mpeg1-l3-vbr-v7-mono-xing.mp3", true},   {"mpeg2-l3-cbr64-stereo-22k.mp3", false},
      {"mpeg25-l3-cbr16-mono-8k.mp3", false},
  };
  std::vector<std::pair<fs::path, bool>> songs;
  for (const SplitCase& c : fixtures) songs.emplace_back(testing::DataPath(c.song), c.splits);
  for (const auto& [name, encoder] : kMadeSongs) {
    const fs::path song = MakeSong(dir_.path(), name, encoder);
    ASSERT_FALSE(song.empty()) << "could not make " << name;
    songs.emplace_back(song, true);
  }
  for (const auto& [song, splits] : songs) {
    SCOPED_TRACE(song.filename().string());
    Joined joined = Joined::kNo;
    const std::string whole = Export(song, 0, joined);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(joined, Joined::kNo);
    // Cut at a half, at thirds and at fifths (a dozen frames a part); the
    // parts write into the file themselves.
    for (const unsigned parts : {2u, 3u, 5u}) {
      SCOPED_TRACE(parts);
      const std::string split = Export(song, parts, joined);
      EXPECT_EQ(joined, splits ? Joined::kInPlace : Joined::kNo);
      EXPECT_TRUE(split == whole) << "the joined WAV differs";
    }
  }
}

TEST_F(SplitExportTest, PartsKeptInMemoryWhereTheFileConvertsJoinTheSame) {
  // An audio-CD file resamples a 48 kHz song and doubles a mono one: the
  // file's bytes are not the decoder's, so the parts keep their samples
  // until the join feeds them through the writer in order.
  const char* const songs[] = {"mpeg1-l2-cbr192-stereo-48k.mp2", "mpeg1-l3-cbr64-mono-notag.mp3"};
  for (const char* name : songs) {
    SCOPED_TRACE(name);
    const fs::path song = testing::DataPath(name);
    Joined joined = Joined::kNo;
    const std::string whole = Export(song, 0, joined, "wav-cd:");
    ASSERT_FALSE(whole.empty());
    const std::string split = Export(song, 3, joined, "wav-cd:");
    EXPECT_EQ(joined, Joined::kFromMemory);
    EXPECT_TRUE(split == whole) << "the joined WAV differs";
  }
}

TEST_F(SplitExportTest, DamageNearACutKeepsTheSongInOnePieceLikeMpg123) {
  // A few bytes of garbage in the frames right before the middle of the
  // song: the worker's walk no longer meets the plan there.
  const fs::path source = testing::DataPath("mpeg1-l3-cbr128-stereo-id3v1.mp3");
  std::ifstream in(source, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const std::size_t middle = 417 * 38;
  bytes.insert(middle, "garbage!");
  const fs::path damaged = dir_ / "damaged.mp3";
  std::ofstream(damaged, std::ios::binary) << bytes;

  bool joined = false;
  const std::string split = Export(damaged, 2, joined);
  EXPECT_FALSE(joined);
  const testing::WavContents reference =
      testing::Mpg123Wav(damaged, dir_ / "ref.wav", "--resync-limit -1");
  ASSERT_FALSE(reference.riff.empty());
  EXPECT_TRUE(testing::ReadWav(dir_ / "out-2.wav").data == reference.data);
}

TEST_F(SplitExportTest, StopWhilePartsRunEndsAtOnceAndLeavesNoFile) {
  // A Layer II song of about six minutes (a two-second fixture, frames
  // back to back 200 times), so the Stop comes while the parts decode.
  std::ifstream in(testing::DataPath("mpeg1-l2-cbr192-stereo-48k.mp2"), std::ios::binary);
  const std::string piece{std::istreambuf_iterator<char>(in), {}};
  const fs::path song = dir_ / "long.mp2";
  {
    std::ofstream out(song, std::ios::binary);
    for (int i = 0; i < 200; ++i) out << piece;
  }
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  audio::ForceSongSplitForTesting(3);
  const std::uint64_t joined = audio::SongsJoinedFromParts();
  // The Stop is given at the first position the worker reports: with the
  // split forced, the parts are planned and under way by then.
  struct Stopper : Waiter {
    void OnNotifyPlayerState(int state) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (state == audio::kStateStopped) stopped = true;
      if (state == audio::kStateInputEnded) ended = true;
      changed.notify_all();
    }
    void OnNotifyInputPosition(unsigned offset, unsigned range) override {
      (void)offset;
      (void)range;
      if (engine != nullptr && !asked.exchange(true)) engine->Stop();
    }
    bool WaitForStop() {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, 30s, [this] { return stopped; });
    }
    audio::AudioEngine* engine = nullptr;
    std::atomic<bool> asked{false};
    bool stopped = false;
  } stopper;
  {
    audio::AudioEngine engine(&stopper, 0ms);
    stopper.engine = &engine;
    engine.SetInputName(song.string());
    engine.OutputOpen("wav:" + (out / "song.wav").string());
    engine.Play();
    ASSERT_TRUE(stopper.WaitForStop());
    engine.OutputClose();
  }
  // Stopped while the parts ran: the song neither ended nor was joined.
  // (How fast a Stop is answered is measured in benchmarks/, not here.)
  EXPECT_TRUE(stopper.asked);
  EXPECT_FALSE(stopper.ended);
  EXPECT_EQ(audio::SongsJoinedFromParts(), joined);
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace spinvert
