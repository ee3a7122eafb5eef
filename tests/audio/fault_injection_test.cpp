// Exports that meet a failing disk or folder part-way: the disk filling in
// the middle of a run of songs, the output folder removed or made read-only
// while a song is written, and a WAV file that passes 4 GiB.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "audio/engine.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioEngine;
using testing::Bytes;
using testing::ShellQuote;

// Two seconds of 44.1 kHz stereo; one second.
constexpr const char* kLongFixture = "mpeg1-l3-cbr128-stereo-id3v1.mp3";
constexpr const char* kShortFixture = "mpeg1-l3-cbr128-crc.mp3";

struct CliRun {
  int status;
  std::string out;
};

CliRun Cli(const std::string& args) {
  CliRun run;
  run.status = testing::RunCommand(
      ShellQuote(testing::BinPath("spinvert-cli").string()) + " " + args + " 2>&1", &run.out);
  return run;
}

// The entries of `folder` but the decode's record of sources.
std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ".spinvert-sources") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A song made of a fixture's bytes `repeats` times over.
fs::path RepeatedSong(const fs::path& path, const char* fixture, int repeats) {
  const Bytes one = testing::ReadFileBytes(testing::DataPath(fixture));
  Bytes bytes;
  for (int i = 0; i < repeats; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
  testing::WriteFileBytes(path, bytes);
  return path;
}

// Collects errors and written files; runs `at_half` once when a song is
// half decoded, on the engine's thread.
class FaultListener : public audio::EngineListener {
 public:
  std::function<void()> at_half;

  void OnNotifyPlayerState(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
    changed_.notify_all();
  }
  void OnNotifyInputPosition(unsigned offset, unsigned range) override {
    if (at_half && offset >= range / 2) {
      at_half();
      at_half = nullptr;
    }
  }
  void OnNotifyError(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(message);
  }
  void OnNotifyOutputWritten(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.push_back(path);
  }
  bool WaitForState(int state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      return std::find(states_.begin(), states_.end(), state) != states_.end();
    });
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<std::string> written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> states_;
  std::vector<std::string> errors_;
  std::vector<std::string> written_;
};

void Export(FaultListener& listener, const fs::path& input, const fs::path& output) {
  AudioEngine engine(&listener, 0ms);
  engine.SetInputName(input.string());
  engine.OutputOpen("wav:" + output.string());
  engine.Play();
  EXPECT_TRUE(listener.WaitForState(audio::kStateInputEnded));
  engine.OutputClose();
}  // the engine carries out the close before it goes

class FaultTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

// Three songs into a 512 KB disk: the middle one needs a megabyte and fails
// with the system's reason; the songs before and after are whole, no
// partial file is left, and the sources are unchanged.
TEST_F(FaultTest, DiskFillingMidRunFailsThatSongOnly) {
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  testing::TestMount mount = testing::TestMount::Tmpfs(out, "size=512k");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as a full disk";
  fs::create_directory(dir_ / "songs");
  const fs::path first = dir_.Copy(kShortFixture, "songs/first.mp3");
  const fs::path big = RepeatedSong(dir_ / "songs/big.mp3", kLongFixture, 3);
  const fs::path last = dir_.Copy(kShortFixture, "songs/last.mp3");
  const Bytes big_bytes = testing::ReadFileBytes(big);

  const CliRun run =
      Cli("decode -q -j 1 -o " + ShellQuote(out.string()) + " " + ShellQuote(first.string()) + " " +
          ShellQuote(big.string()) + " " + ShellQuote(last.string()));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Cannot write WAV file \"" + (out / "big.wav").string() +
                         "\": No space left on device"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Wrote 2 of 3 files"), std::string::npos) << run.out;
  EXPECT_EQ(EntriesOf(out), (std::vector<std::string>{"first.wav", "last.wav"}));
  for (const char* name : {"first.wav", "last.wav"}) {
    const testing::WavContents wav = testing::ReadWav(out / name);
    EXPECT_TRUE(wav.sizes_agree) << name;
    EXPECT_EQ(wav.frames(), 44100) << name;
  }
  EXPECT_EQ(testing::ReadFileBytes(big), big_bytes);
  EXPECT_EQ(testing::ReadFileBytes(first),
            testing::ReadFileBytes(testing::DataPath(kShortFixture)));
}

// The whole output folder is deleted while a song is half written: the
// export fails with a reason, and the folder is not brought back.
TEST_F(FaultTest, OutputFolderRemovedMidExport) {
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  const fs::path song = RepeatedSong(dir_ / "song.mp3", kLongFixture, 4);
  FaultListener listener;
  listener.at_half = [&] { fs::remove_all(out); };
  Export(listener, song, out / "song.wav");

  const std::vector<std::string> errors = listener.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find((out / "song.wav").string() + "\": No such file or directory"),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(listener.written().empty());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(EntriesOf(dir_.path()), (std::vector<std::string>{"song.mp3"}));
}

// A read-only mount is put over the output folder while a song is half
// written (an open file keeps a plain remount from happening, a new mount on
// top does not). The export works in the folder it opened (through the
// writable mount it was opened on), not through whatever its path names
// later: the song is completed and replaces the older file, and no hidden
// file is left behind.
TEST_F(FaultTest, MountOverTheOutputFolderMidExportDoesNotRedirectIt) {
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  testing::WriteFileBytes(out / "song.wav", Bytes{'o', 'l', 'd'});
  const fs::path song = RepeatedSong(dir_ / "song.mp3", kLongFixture, 4);
  std::optional<testing::TestMount> read_only;
  FaultListener listener;
  listener.at_half = [&] { read_only.emplace(testing::TestMount::ReadOnlyBind(out)); };
  Export(listener, song, out / "song.wav");
  if (!read_only || !read_only->mounted()) {
    GTEST_SKIP() << "needs root to bind-mount the output folder read-only";
  }

  EXPECT_TRUE(listener.errors().empty());
  EXPECT_EQ(listener.written().size(), 1u);
  read_only->Unmount();
  EXPECT_EQ(EntriesOf(out), std::vector<std::string>{"song.wav"});
  EXPECT_GT(fs::file_size(out / "song.wav"), 1000u);
}

// Frames of MPEG-1 Layer III at 48 kHz, 32 kbit/s, stereo with an empty
// body: each decodes to 1152 samples of silence, so a small file gives a
// long song.
Bytes SilentFrames(std::size_t count) {
  Bytes frame(96, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;
  frame[2] = 0x14;
  frame[3] = 0x00;
  Bytes bytes;
  bytes.reserve(frame.size() * count);
  for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

// 4.2 GiB of 48 kHz stereo: the file becomes RF64 and its 64-bit sizes hold
// every sample. 4.5 GB of disk writes, so only on request.
TEST_F(FaultTest, WavPastFourGibBecomesRf64) {
  if (std::getenv("SPINVERT_TEST_LARGE_WAV") == nullptr) {
    GTEST_SKIP() << "writes 4.5 GB (about 40 s); set SPINVERT_TEST_LARGE_WAV=1 to run it";
  }
  constexpr std::size_t kFrames = 980000;  // 23,520 s: 4,515,840,000 bytes of samples
  constexpr std::uint64_t kDataBytes = std::uint64_t{kFrames} * 1152 * 4;
  struct statvfs fs_stat {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &fs_stat), 0);
  const std::uint64_t free_bytes = std::uint64_t{fs_stat.f_bavail} * fs_stat.f_frsize;
  if (free_bytes < kDataBytes + (std::uint64_t{1} << 30)) {
    GTEST_SKIP() << "needs 5.3 GB free beside " << dir_.path() << ", has " << free_bytes;
  }
  const fs::path song = dir_ / "long.mp3";
  testing::WriteFileBytes(song, SilentFrames(kFrames));
  FaultListener listener;
  Export(listener, song, dir_ / "long.wav");
  EXPECT_TRUE(listener.errors().empty()) << listener.errors().front();
  ASSERT_EQ(listener.written().size(), 1u);

  // The header alone: "RF64", its size 0xFFFFFFFF, then the ds64 chunk with
  // the RIFF and data sizes in 64 bits.
  std::ifstream in(dir_ / "long.wav", std::ios::binary);
  Bytes head(80);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const std::uint64_t file_size = fs::file_size(dir_ / "long.wav");
  const auto le64 = [&](std::size_t at) {
    return testing::Le32(head, at) | (std::uint64_t{testing::Le32(head, at + 4)} << 32);
  };
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
  EXPECT_EQ(testing::Le32(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "ds64");
  EXPECT_EQ(le64(20), file_size - 8);
  EXPECT_EQ(le64(28), kDataBytes);
  EXPECT_GT(file_size, std::uint64_t{1} << 32);
  EXPECT_GE(file_size, kDataBytes);
  fs::remove(dir_ / "long.wav");
}

}  // namespace
}  // namespace spinvert
