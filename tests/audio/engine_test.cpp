// The engine, driven as the window drives it: exports compared with what
// mpg123 writes, the order of notifications, the commands while a song
// plays, and the failures that must end in state 3 without partial files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "audio/engine.h"
#include "audio/messages.h"
#include "audio/pending_wav_tags.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioEngine;
using testing::Bytes;

struct Event {
  enum Kind { kState, kRange, kPosition, kTime, kError, kWarning, kWritten };
  Kind kind;
  int value = 0;  // state or range
  unsigned offset = 0;
  unsigned range = 0;
  double seconds = 0;
  std::string text{};
};

// Records every notification; `hook` runs on the engine's thread after each
// one, as a window's handler would, and may call the engine.
class Recorder : public audio::EngineListener {
 public:
  std::function<void(const Event&)> hook;

  void OnNotifyPlayerState(int state) override { Add({.kind = Event::kState, .value = state}); }
  void OnNotifyInputPositionRange(int range) override {
    Add({.kind = Event::kRange, .value = range});
  }
  void OnNotifyInputPosition(unsigned offset, unsigned range) override {
    Add({.kind = Event::kPosition, .offset = offset, .range = range});
  }
  void OnNotifyInputTimecode(unsigned h, unsigned m, unsigned s, unsigned f) override {
    Add({.kind = Event::kTime, .seconds = h * 3600.0 + m * 60.0 + s + f / 100.0});
  }
  void OnNotifyError(const std::string& message) override {
    Add({.kind = Event::kError, .text = message});
  }
  void OnNotifyWarning(const std::string& message) override {
    Add({.kind = Event::kWarning, .text = message});
  }
  void OnNotifyOutputWritten(const std::string& path) override {
    Add({.kind = Event::kWritten, .text = path});
  }

  // Waits until the engine has reported `state` `count` times.
  bool WaitForState(int state, std::size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return CountLocked(Event::kState, state) >= count; });
  }
  // Waits until the engine has put a file in place.
  bool WaitForWritten() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return CountLocked(Event::kWritten, 0) > 0; });
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<int> States() const { return Values(Event::kState); }
  std::vector<std::string> Texts(Event::Kind kind) const {
    std::vector<std::string> texts;
    for (const Event& event : events()) {
      if (event.kind == kind) texts.push_back(event.text);
    }
    return texts;
  }
  std::vector<Event> Positions() const {
    std::vector<Event> positions;
    for (const Event& event : events()) {
      if (event.kind == Event::kPosition) positions.push_back(event);
    }
    return positions;
  }
  double LastTime() const {
    double last = -1;
    for (const Event& event : events()) {
      if (event.kind == Event::kTime) last = event.seconds;
    }
    return last;
  }

 private:
  void Add(Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
    if (hook) hook(event);
  }
  std::size_t CountLocked(Event::Kind kind, int value) const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const Event& e) { return e.kind == kind && e.value == value; }));
  }
  std::vector<int> Values(Event::Kind kind) const {
    std::vector<int> values;
    for (const Event& event : events()) {
      if (event.kind == kind) values.push_back(event.value);
    }
    return values;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Two seconds of 44.1 kHz joint stereo from lame, with an Info header.
constexpr const char* kLongSong = "mpeg1-l3-cbr128-stereo-id3v1.mp3";
// One second of 44.1 kHz stereo (44100 samples).
constexpr const char* kShortSong = "mpeg1-l3-cbr128-crc.mp3";

// Exports `input` to `output` as the window's export queue does, and waits
// until the engine is done with it.
std::vector<Event> ExportSong(const fs::path& input, const fs::path& output,
                              Recorder* recorder_out = nullptr) {
  Recorder local;
  Recorder& recorder = recorder_out != nullptr ? *recorder_out : local;
  {
    AudioEngine engine(&recorder, 0ms);
    engine.SetInputName(input.string());
    engine.OutputOpen("wav:" + output.string());
    engine.Play();
    EXPECT_TRUE(recorder.WaitForState(audio::kStateInputEnded));
    engine.OutputClose();
  }  // the engine finishes its queue before it goes
  return recorder.events();
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// The comparisons with mpg123 run a second time with every song that can be
// split cut into parts (tests/audio/CMakeLists.txt sets this): the joined
// WAV must still be mpg123's.
unsigned ForcedSplitParts() {
  const char* parts = std::getenv("SPINVERT_TEST_SPLIT_PARTS");
  return parts != nullptr ? static_cast<unsigned>(std::strtoul(parts, nullptr, 10)) : 0;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { audio::ForceSongSplitForTesting(ForcedSplitParts()); }
  void TearDown() override { audio::ForceSongSplitForTesting(0); }
  testing::TempDir dir_;
};

TEST_F(EngineTest, EveryFixtureExportsLikeMpg123) {
  const std::vector<testing::FixtureFacts> rows = testing::ReadFixtureFacts();
  ASSERT_FALSE(rows.empty());
  int decoded = 0;
  for (const testing::FixtureFacts& row : rows) {
    const std::string& name = row.at("name");
    if (name.find(".wav") != std::string::npos) continue;
    SCOPED_TRACE(name);
    const fs::path output = dir_ / (name + ".wav");
    const std::uint64_t joined = audio::SongsJoinedFromParts();
    const std::vector<Event> events = ExportSong(testing::DataPath(name), output);
    ASSERT_TRUE(fs::exists(output));
    // Split when forced, but for MPEG-2/2.5 Layer III.
    const bool splits =
        ForcedSplitParts() > 1 && (row.at("version") == "1" || row.at("layer") != "3");
    EXPECT_EQ(audio::SongsJoinedFromParts() > joined, splits);
    // Whole songs: the frames libmpg123 reads without returning them (an
    // Info frame, frames inside the encoder delay) are no damage.
    for (const Event& event : events) {
      EXPECT_NE(event.kind, Event::kWarning) << event.text;
    }

    const testing::WavContents wav = testing::ReadWav(output);
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_TRUE(wav.sizes_agree);
    EXPECT_TRUE(wav.format_tag == 1 || (wav.format_tag == 0xFFFE && wav.subformat == 1))
        << "format tag " << wav.format_tag;
    EXPECT_EQ(wav.rate, std::stoul(row.at("samplerate")));
    EXPECT_EQ(wav.channels, row.at("mode") == "3" ? 1 : 2);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.block_align, wav.channels * 2);
    EXPECT_EQ(wav.byte_rate, wav.rate * wav.block_align);
    EXPECT_EQ(wav.frames(), std::stoll(row.at("decoded_samples")));

    const testing::WavContents reference =
        testing::Mpg123Wav(testing::DataPath(name), dir_ / "ref.wav");
    ASSERT_FALSE(reference.riff.empty()) << "mpg123 failed";
    EXPECT_TRUE(wav.data == reference.data) << "samples differ from mpg123's";
    ++decoded;
  }
  EXPECT_GE(decoded, 10);
}

// Every reader opens the files: the whole file, header included, is the
// bytes `mpg123 -w` writes, and Python's own wave module reads it.
TEST_F(EngineTest, EveryFixtureIsThePlainPcmFileMpg123WritesAndPythonReads) {
  std::string paths;
  int decoded = 0;
  for (const testing::FixtureFacts& row : testing::ReadFixtureFacts()) {
    const std::string& name = row.at("name");
    if (name.find(".wav") != std::string::npos) continue;
    SCOPED_TRACE(name);
    const fs::path output = dir_ / (name + ".wav");
    ExportSong(testing::DataPath(name), output);
    const fs::path reference = dir_ / (name + ".ref.wav");
    ASSERT_FALSE(testing::Mpg123Wav(testing::DataPath(name), reference).riff.empty());
    EXPECT_TRUE(testing::ReadFileBytes(output) == testing::ReadFileBytes(reference))
        << "differs from mpg123's file";
    paths += " " + testing::ShellQuote(output.string());
    ++decoded;
  }
  ASSERT_GE(decoded, 10);
  const std::string script =
      "import sys, wave\n"
      "for path in sys.argv[1:]:\n"
      "    with wave.open(path, 'rb') as w:\n"
      "        print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\n";
  const fs::path script_path = dir_ / "read.py";
  testing::WriteFileBytes(script_path, testing::Bytes(script.begin(), script.end()));
  std::string out;
  ASSERT_EQ(
      testing::RunCommand("python3 " + testing::ShellQuote(script_path.string()) + paths, &out), 0)
      << out;
  std::istringstream lines(out);
  for (const testing::FixtureFacts& row : testing::ReadFixtureFacts()) {
    const std::string& name = row.at("name");
    if (name.find(".wav") != std::string::npos) continue;
    SCOPED_TRACE(name);
    int channels = 0, rate = 0, width = 0;
    long long frames = -1;
    ASSERT_TRUE(lines >> channels >> rate >> width >> frames);
    EXPECT_EQ(channels, row.at("mode") == "3" ? 1 : 2);
    EXPECT_EQ(rate, std::stoi(row.at("samplerate")));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(frames, std::stoll(row.at("decoded_samples")));
  }
}

TEST_F(EngineTest, GaplessExportHasExactlyTheSourceSamples) {
  const testing::WavContents source =
      testing::ReadWav(testing::DataPath("gapless-source-22k-mono.wav"));
  ASSERT_GT(source.frames(), 0);
  const fs::path output = dir_ / "gapless.wav";
  ExportSong(testing::DataPath("mpeg2-l3-cbr64-mono-22k-gapless.mp3"), output);
  const testing::WavContents wav = testing::ReadWav(output);
  EXPECT_EQ(wav.frames(), source.frames());
  EXPECT_EQ(wav.rate, source.rate);
  EXPECT_EQ(wav.channels, source.channels);
}

struct OrderCase {
  const char* name;
  bool to_wav;
  unsigned range;  // 0: the default
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class NotificationOrderTest : public EngineTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(NotificationOrderTest, PlayingReportsRangePositionsTimeThenThreeAndZero) {
  const OrderCase& c = GetParam();
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    if (c.range != 0) engine.SetInputPositionRange(c.range);
    engine.InputOpen(testing::DataPath(kLongSong).string());
    if (c.to_wav) engine.OutputOpen("wav:" + (dir_ / "out.wav").string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));
  }
  const unsigned range = c.range != 0 ? c.range : audio::kDefaultPositionRange;
  const std::vector<Event> events = recorder.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Event::kState);
  EXPECT_EQ(events[0].value, audio::kStatePlaying);
  EXPECT_EQ(events[1].kind, Event::kRange);
  EXPECT_EQ(events[1].value, static_cast<int>(range));
  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 3, 0}));
  EXPECT_TRUE(recorder.Texts(Event::kError).empty());

  // Positions rise to the range, at most one per percent.
  const std::vector<Event> positions = recorder.Positions();
  ASSERT_GE(positions.size(), 2u);
  EXPECT_EQ(positions.front().offset, 0u);
  EXPECT_EQ(positions.back().offset, range);
  for (std::size_t i = 1; i < positions.size(); ++i) {
    EXPECT_EQ(positions[i].range, range);
    EXPECT_GT(positions[i].offset * 100 / range, positions[i - 1].offset * 100 / range);
  }
  // Time ends at the song's length (88200 samples at 44100 Hz), and the
  // last progress comes before state 3.
  EXPECT_DOUBLE_EQ(recorder.LastTime(), 2.0);
  const auto three = std::find_if(events.begin(), events.end(), [](const Event& e) {
    return e.kind == Event::kState && e.value == audio::kStateInputEnded;
  });
  EXPECT_TRUE(std::none_of(three, events.end(), [](const Event& e) {
    return e.kind == Event::kPosition || e.kind == Event::kTime;
  }));
}

INSTANTIATE_TEST_SUITE_P(Outputs, NotificationOrderTest,
                         ::testing::Values(OrderCase{"Device", false, 0}, OrderCase{"Wav", true, 0},
                                           OrderCase{"WavWithRange100", true, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, PauseThenPlayResumesWhereItWas) {
  Recorder recorder;
  const fs::path output = dir_ / "out.wav";
  AudioEngine engine(&recorder, 0ms);
  std::atomic<bool> paused{false};
  recorder.hook = [&](const Event& e) {
    if (e.kind == Event::kPosition && e.offset >= e.range / 4 && !paused.exchange(true)) {
      engine.Pause();
    }
  };
  engine.SetInputName(testing::DataPath(kLongSong).string());
  engine.OutputOpen("wav:" + output.string());
  engine.Play();
  ASSERT_TRUE(recorder.WaitForState(audio::kStatePaused));
  const std::vector<Event> before = recorder.Positions();
  engine.Play();
  ASSERT_TRUE(recorder.WaitForState(audio::kStateInputEnded));
  ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));

  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 2, 1, 3, 0}));
  const std::vector<Event> all = recorder.Positions();
  ASSERT_GT(all.size(), before.size());
  EXPECT_GT(all[before.size()].offset, before.back().offset) << "restarted instead of resuming";
}

TEST_F(EngineTest, PausedExportWritesTheSameSamplesAsAnUninterruptedOne) {
  Recorder recorder;
  const fs::path output = dir_ / "paused.wav";
  {
    AudioEngine engine(&recorder, 0ms);
    std::atomic<int> pauses{0};
    recorder.hook = [&](const Event& e) {
      // Pause twice; each pause is answered by Play from this handler.
      if (e.kind == Event::kPosition && e.offset >= e.range / 3 * (pauses + 1) && pauses < 2) {
        ++pauses;
        engine.Pause();
      } else if (e.kind == Event::kState && e.value == audio::kStatePaused) {
        engine.Play();
      }
    };
    engine.SetInputName(testing::DataPath(kLongSong).string());
    engine.OutputOpen("wav:" + output.string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateInputEnded));
    engine.OutputClose();
  }
  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 2, 1, 2, 1, 3, 0}));
  const testing::WavContents reference =
      testing::Mpg123Wav(testing::DataPath(kLongSong), dir_ / "ref.wav");
  EXPECT_TRUE(testing::ReadWav(output).data == reference.data);
}

TEST_F(EngineTest, InputOpenWhilePlayingSwitchesToTheNewSongFromItsStart) {
  Recorder recorder;
  AudioEngine engine(&recorder, 0ms);
  std::atomic<bool> switched{false};
  recorder.hook = [&](const Event& e) {
    if (e.kind == Event::kPosition && e.offset >= e.range / 4 && !switched.exchange(true)) {
      engine.InputOpen(testing::DataPath(kShortSong).string());
      engine.Play();
    }
  };
  engine.InputOpen(testing::DataPath(kLongSong).string());
  engine.Play();
  ASSERT_TRUE(recorder.WaitForState(audio::kStateInputEnded));
  ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped, 2));

  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 0, 1, 3, 0}));
  // The second song plays from 0 to its own one-second end.
  const std::vector<Event> events = recorder.events();
  const auto second_start = std::find_if(events.begin() + 1, events.end(), [](const Event& e) {
    return e.kind == Event::kState && e.value == audio::kStatePlaying;
  });
  const auto first_position = std::find_if(
      second_start, events.end(), [](const Event& e) { return e.kind == Event::kPosition; });
  ASSERT_NE(first_position, events.end());
  EXPECT_EQ(first_position->offset, 0u);
  EXPECT_DOUBLE_EQ(recorder.LastTime(), 1.0);
}

TEST_F(EngineTest, SetInputNameAfterAnEndDecodesTheNextSong) {
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    engine.SetInputName(testing::DataPath(kLongSong).string());
    engine.OutputOpen("wav:" + (dir_ / "first.wav").string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateInputEnded));
    engine.OutputClose();
    engine.SetInputName(testing::DataPath(kShortSong).string());
    engine.OutputOpen("wav:" + (dir_ / "second.wav").string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateInputEnded, 2));
    engine.OutputClose();
  }
  EXPECT_EQ(
      recorder.Texts(Event::kWritten),
      (std::vector<std::string>{(dir_ / "first.wav").string(), (dir_ / "second.wav").string()}));
  EXPECT_EQ(testing::ReadWav(dir_ / "first.wav").frames(), 88200);
  EXPECT_EQ(testing::ReadWav(dir_ / "second.wav").frames(), 44100);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"first.wav", "second.wav"}));
}

TEST_F(EngineTest, StopHalfWayGivesZeroNotThreeAndLeavesTheOldFile) {
  const fs::path output = dir_ / "song.wav";
  testing::WriteFileBytes(output, Bytes{'o', 'l', 'd'});
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    std::atomic<bool> stopped{false};
    recorder.hook = [&](const Event& e) {
      if (e.kind == Event::kPosition && e.offset >= e.range / 2 && !stopped.exchange(true)) {
        engine.Stop();
      }
    };
    engine.SetInputName(testing::DataPath(kLongSong).string());
    engine.OutputOpen("wav:" + output.string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));
    engine.OutputClose();  // as the window's Cancel does
  }
  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 0}));
  EXPECT_TRUE(recorder.Texts(Event::kWritten).empty());
  EXPECT_EQ(testing::ReadFileBytes(output), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"song.wav"}));
}

TEST_F(EngineTest, StopAtTheLastPositionStillGivesNoThree) {
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    recorder.hook = [&](const Event& e) {
      // The final position comes just before the end-of-input report.
      if (e.kind == Event::kPosition && e.offset == e.range) engine.Stop();
    };
    engine.InputOpen(testing::DataPath(kShortSong).string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped, 2));
  }
  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 0, 0}));
}

TEST_F(EngineTest, DestroyingAnEngineMidExportRemovesThePartialFile) {
  const fs::path output = dir_ / "song.wav";
  testing::WriteFileBytes(output, Bytes{'o', 'l', 'd'});
  Recorder recorder;
  std::mutex mutex;
  std::condition_variable reached;
  bool half_way = false;
  recorder.hook = [&](const Event& e) {
    if (e.kind == Event::kPosition && e.offset >= e.range / 2) {
      std::lock_guard<std::mutex> lock(mutex);
      half_way = true;
      reached.notify_all();
    }
  };
  auto engine = std::make_unique<AudioEngine>(&recorder, 0ms);
  engine->SetInputName(testing::DataPath(kLongSong).string());
  engine->OutputOpen("wav:" + output.string());
  engine->Play();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(reached.wait_for(lock, 30s, [&] { return half_way; }));
  }
  engine.reset();
  EXPECT_EQ(testing::ReadFileBytes(output), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"song.wav"}));
  EXPECT_FALSE(Contains(recorder.Texts(Event::kWritten), "song.wav"));
}

// Every tag read runs `hook` first while this lives; `before_unhook` runs
// as it goes (a test that fails on the way unhooks too).
class TagReadHook {
 public:
  explicit TagReadHook(std::function<void()> hook, std::function<void()> before_unhook = {})
      : before_unhook_(std::move(before_unhook)) {
    audio::SetTagReadHookForTesting(std::move(hook));
  }
  ~TagReadHook() {
    if (before_unhook_) before_unhook_();
    audio::SetTagReadHookForTesting({});
  }
  TagReadHook(const TagReadHook&) = delete;
  TagReadHook& operator=(const TagReadHook&) = delete;

 private:
  std::function<void()> before_unhook_;
};

// Exports the long song to `output` with its own tags, decoded to its end,
// and closes the output: the engine then waits for the tags.
void DecodeThenClose(AudioEngine& engine, Recorder& recorder, const fs::path& output) {
  const std::string song = testing::DataPath(kLongSong).string();
  engine.SetInputName(song);
  engine.OutputOpenWithSongTags("wav:" + output.string(), song, nullptr);
  engine.Play();
  ASSERT_TRUE(recorder.WaitForState(audio::kStateInputEnded));
  engine.OutputClose();
}

// A song's tags are read beside its decode. A file complete but for them is
// not put in place when a Stop comes, and neither the Stop nor the engine's
// end waits for the read (a cover of hundreds of megabytes takes seconds);
// the read, left to finish on its own, is counted until it has.
TEST_F(EngineTest, StopDoesNotWaitForTheSongsTags) {
  const fs::path output = dir_ / "song.wav";
  testing::WriteFileBytes(output, Bytes{'o', 'l', 'd'});
  // Every tag read waits until released; released also when the test
  // fails, and the gate lives as long as a read that waits on it.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    void Release() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
      }
      changed.notify_all();
    }
  };
  const auto gate = std::make_shared<Gate>();
  const TagReadHook hook(
      [gate] {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->released; });
      },
      [gate] { gate->Release(); });
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    ASSERT_NO_FATAL_FAILURE(DecodeThenClose(engine, recorder, output));  // waits for the tags
    engine.Stop();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));
  }
  EXPECT_EQ(audio::AbandonedTagReads(), 1u);
  EXPECT_TRUE(recorder.Texts(Event::kWritten).empty());
  EXPECT_EQ(testing::ReadFileBytes(output), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"song.wav"}));

  gate->Release();
  for (int i = 0; i < 3000 && audio::AbandonedTagReads() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(audio::AbandonedTagReads(), 0u);
}

// Without a Stop, the file waits for its tags and carries them. (An engine
// destroyed meanwhile would not wait: it waits for the file here first.)
TEST_F(EngineTest, AFileWaitsForItsSongsTags) {
  const fs::path output = dir_ / "song.wav";
  const auto read = std::make_shared<std::atomic<bool>>(false);
  const TagReadHook hook([read] {
    std::this_thread::sleep_for(200ms);  // longer than the decode
    *read = true;
  });
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    ASSERT_NO_FATAL_FAILURE(DecodeThenClose(engine, recorder, output));
    EXPECT_TRUE(recorder.WaitForWritten());
  }
  EXPECT_TRUE(*read);
  EXPECT_EQ(recorder.Texts(Event::kWritten), (std::vector<std::string>{output.string()}));
  const Bytes wav = testing::ReadFileBytes(output);
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  EXPECT_NE(bytes.find("LIST"), std::string_view::npos);  // the song's ID3v1 tag
}

// --- inputs that are damaged or no MPEG audio at all ----------------------------

struct BadInput {
  const char* name;
  std::function<fs::path(const testing::TempDir&)> make;
  const char* message;  // a part of the error
};

void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

class BadInputTest : public EngineTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, ReportsTheErrorThenThreeAndWritesNothing) {
  const fs::path input = GetParam().make(dir_);
  const fs::path out_folder = dir_ / "out";
  fs::create_directory(out_folder);
  Recorder recorder;
  ExportSong(input, out_folder / "song.wav", &recorder);

  const std::vector<std::string> errors = recorder.Texts(Event::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(GetParam().message), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(input.string()), std::string::npos) << errors[0];
  // Garbage may pass for a frame or two (state 1) before it is recognised.
  const std::vector<int> states = recorder.States();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(std::vector<int>(states.end() - 2, states.end()), (std::vector<int>{3, 0}));
  EXPECT_EQ(std::count(states.begin(), states.end(), 3), 1);
  EXPECT_TRUE(FolderEntries(out_folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(BadInput{"Missing",
                               [](const testing::TempDir& d) { return d / "missing.mp3"; },
                               "No such file or directory"},
                      BadInput{"Folder",
                               [](const testing::TempDir& d) {
                                 fs::create_directory(d / "folder.mp3");
                                 return d / "folder.mp3";
                               },
                               "Is a directory"},
                      BadInput{"Empty",
                               [](const testing::TempDir& d) {
                                 testing::WriteFileBytes(d / "empty.mp3", {});
                                 return d / "empty.mp3";
                               },
                               "is not an MPEG audio file"},
                      BadInput{"Text",
                               [](const testing::TempDir& d) {
                                 const std::string text(20000, 'x');
                                 testing::WriteFileBytes(d / "text.mp3",
                                                         Bytes(text.begin(), text.end()));
                                 return d / "text.mp3";
                               },
                               "is not an MPEG audio file"},
                      BadInput{"WaveFile",
                               [](const testing::TempDir& d) {
                                 return d.Copy("gapless-source-22k-mono.wav", "wave.mp3");
                               },
                               "is not an MPEG audio file"},
                      // Opening a FIFO for reading would wait for a writer.
                      BadInput{"NamedPipe",
                               [](const testing::TempDir& d) {
                                 ::mkfifo((d / "pipe.mp3").c_str(), 0600);
                                 return d / "pipe.mp3";
                               },
                               "it is a named pipe, not a regular file"},
                      BadInput{"LinkToDevZero",
                               [](const testing::TempDir& d) {
                                 fs::create_symlink("/dev/zero", d / "zero.mp3");
                                 return d / "zero.mp3";
                               },
                               "it is a device, not a regular file"},
                      BadInput{"TenMegabytesOfZeros",
                               [](const testing::TempDir& d) {
                                 testing::WriteFileBytes(d / "zeros.mp3", Bytes(10 << 20, 0));
                                 return d / "zeros.mp3";
                               },
                               "is not an MPEG audio file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, TruncatedSongIsWrittenAsFarAsItGoesWithAWarning) {
  Bytes bytes = testing::ReadFileBytes(testing::DataPath(kLongSong));
  bytes.resize(bytes.size() / 2 + 100);  // ends in the middle of a frame
  const fs::path input = dir_ / "cut.mp3";
  testing::WriteFileBytes(input, bytes);
  Recorder recorder;
  ExportSong(input, dir_ / "cut.wav", &recorder);

  EXPECT_TRUE(recorder.Texts(Event::kError).empty());
  EXPECT_TRUE(Contains(recorder.Texts(Event::kWarning), "ends early"));
  const testing::WavContents reference = testing::Mpg123Wav(input, dir_ / "ref.wav");
  const testing::WavContents wav = testing::ReadWav(dir_ / "cut.wav");
  EXPECT_GT(wav.frames(), 30000);
  EXPECT_TRUE(wav.data == reference.data);
}

TEST_F(EngineTest, DamagedMiddleIsSkippedWithAWarning) {
  Bytes bytes = testing::ReadFileBytes(testing::DataPath(kLongSong));
  // Frames 20 to 29 zeroed: four kilobytes, more than a plain resync would
  // search. Frame lengths at 128 kbit/s and 44.1 kHz: 417 + the padding bit.
  std::vector<std::size_t> starts{0};
  while (starts.size() < 31) {
    starts.push_back(starts.back() + 417 + ((bytes[starts.back() + 2] >> 1) & 1));
  }
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(starts[20]),
            bytes.begin() + static_cast<std::ptrdiff_t>(starts[30]), 0);
  const fs::path input = dir_ / "damaged.mp3";
  testing::WriteFileBytes(input, bytes);
  Recorder recorder;
  ExportSong(input, dir_ / "damaged.wav", &recorder);

  EXPECT_TRUE(recorder.Texts(Event::kError).empty());
  EXPECT_TRUE(Contains(recorder.Texts(Event::kWarning), "damaged data"));
  const testing::WavContents wav = testing::ReadWav(dir_ / "damaged.wav");
  // Everything but the ten damaged frames survives.
  EXPECT_NEAR(static_cast<double>(wav.frames()), 88200 - 10 * 1152, 1152);
  const testing::WavContents reference =
      testing::Mpg123Wav(input, dir_ / "ref.wav", "--resync-limit -1");
  EXPECT_TRUE(wav.data == reference.data);
}

TEST_F(EngineTest, FormatChangeMidStreamKeepsTheFirstFormatInOneFile) {
  // 1.5 s of 48 kHz stereo Layer II, then 2 s of 24 kHz mono Layer III.
  Bytes bytes = testing::ReadFileBytes(testing::DataPath("mpeg1-l2-cbr192-stereo-48k.mp2"));
  const Bytes tail = testing::ReadFileBytes(testing::DataPath("mpeg2-l3-cbr48-mono-24k.mp3"));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const fs::path input = dir_ / "joined.mp3";
  testing::WriteFileBytes(input, bytes);
  Recorder recorder;
  ExportSong(input, dir_ / "joined.wav", &recorder);

  EXPECT_TRUE(recorder.Texts(Event::kError).empty());
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"joined.mp3", "joined.wav"}));
  const testing::WavContents wav = testing::ReadWav(dir_ / "joined.wav");
  EXPECT_EQ(wav.rate, 48000u);
  EXPECT_EQ(wav.channels, 2);
  // The first part as it decodes alone, then the second at twice its rate.
  const testing::WavContents first =
      testing::Mpg123Wav(testing::DataPath("mpeg1-l2-cbr192-stereo-48k.mp2"), dir_ / "ref.wav");
  ASSERT_GT(wav.data.size(), first.data.size());
  EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), wav.data.begin()));
  EXPECT_NEAR(static_cast<double>(wav.frames()), 72576 + 2 * 49536, 2 * 1152);
}

// Offsets of the frames of a constant-rate stream that starts at `first`
// (MPEG-1 Layer II/III and MPEG-2/2.5 Layer III, the kinds used below).
std::vector<std::size_t> FrameStarts(const Bytes& bytes, std::size_t first) {
  static constexpr int kMpeg1L3[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
  static constexpr int kMpeg1L2[] = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 160, 192, 224, 256, 320, 384};
  static constexpr int kMpeg2L3[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr int kRates[3][3] = {
      {11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  std::vector<std::size_t> starts;
  for (std::size_t at = first; at + 4 <= bytes.size();) {
    if (bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0) break;
    const int version = (bytes[at + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((bytes[at + 1] >> 1) & 3);
    const int rate = kRates[version == 3 ? 2 : version == 2 ? 1 : 0][(bytes[at + 2] >> 2) & 3];
    const int index = bytes[at + 2] >> 4;
    const int padding = (bytes[at + 2] >> 1) & 1;
    const int kbps = version != 3 ? kMpeg2L3[index]
                     : layer == 2 ? kMpeg1L2[index]
                                  : kMpeg1L3[index];
    starts.push_back(at);
    at += static_cast<std::size_t>((version != 3 ? 72 : 144) * kbps * 1000 / rate + padding);
  }
  return starts;
}

struct DamageCase {
  const char* name;
  const char* fixture;
  std::size_t frame;  // its header is zeroed
  int frame_samples;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class DamagedHeaderTest : public EngineTest, public ::testing::WithParamInterface<DamageCase> {};

// One zeroed frame header early in a real stream: libmpg123's resync lands
// on chance frames inside the damaged frame, which must neither refuse the
// song nor set its format. Each case was refused or mis-decoded before.
TEST_P(DamagedHeaderTest, SongIsExportedLessTheDamagedFrameWithAWarning) {
  const DamageCase& c = GetParam();
  Bytes bytes = testing::ReadFileBytes(testing::DataPath(c.fixture));
  const std::vector<std::size_t> starts = FrameStarts(bytes, 0);
  ASSERT_GT(starts.size(), c.frame);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(starts[c.frame]), 4, 0);
  const fs::path input = dir_ / "damaged.mp3";
  testing::WriteFileBytes(input, bytes);
  Recorder recorder;
  ExportSong(input, dir_ / "damaged.wav", &recorder);

  EXPECT_TRUE(recorder.Texts(Event::kError).empty()) << recorder.Texts(Event::kError)[0];
  EXPECT_TRUE(Contains(recorder.Texts(Event::kWarning), "damaged data"));
  const testing::WavContents clean =
      testing::Mpg123Wav(testing::DataPath(c.fixture), dir_ / "clean.wav");
  const testing::WavContents wav = testing::ReadWav(dir_ / "damaged.wav");
  EXPECT_EQ(wav.rate, clean.rate);
  EXPECT_NEAR(static_cast<double>(wav.frames()),
              static_cast<double>(clean.frames() - c.frame_samples), 2.0 * c.frame_samples);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedHeaderTest,
    ::testing::Values(DamageCase{"Mpeg25Frame2ChanceFrameFirst", "mpeg25-l3-cbr32-stereo-11k.mp3",
                                 2, 576},
                      DamageCase{"LayerTwoFrame3", "mpeg1-l2-cbr192-stereo-48k.mp2", 3, 1152},
                      DamageCase{"Mpeg1Frame12", "mpeg1-l3-cbr128-stereo-id3v1.mp3", 12, 1152}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, PositionFollowsTheAudioNotTheBytesOfACoverPicture) {
  // 33 KB of picture before 25 KB of audio: by bytes, the first report
  // after 0 would be more than half way.
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    engine.InputOpen(testing::DataPath("mpeg1-l3-cbr192-stereo-apic.mp3").string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));
  }
  const std::vector<Event> positions = recorder.Positions();
  ASSERT_GE(positions.size(), 10u);
  EXPECT_EQ(positions.front().offset, 0u);
  // The first frames come out together once the stream is confirmed; by
  // bytes the first report was 227 of 400.
  EXPECT_LE(positions[1].offset, audio::kDefaultPositionRange / 4) << "jumped over the picture";
  EXPECT_EQ(positions.back().offset, audio::kDefaultPositionRange);
  for (std::size_t i = 1; i < positions.size(); ++i) {
    EXPECT_GT(positions[i].offset, positions[i - 1].offset);
  }
}

// --- stopping, and inputs that once kept the engine busy ------------------------

struct StopAfterFailure {
  const char* name;
  bool missing_input;  // else the output folder is missing
};

void PrintTo(const StopAfterFailure& c, std::ostream* os) {
  *os << c.name;
}

class StopAfterFailureTest : public EngineTest,
                             public ::testing::WithParamInterface<StopAfterFailure> {};

// The Stop is already on its way when the start fails: the failure must not
// report state 3 (the export queue would move on to the next song).
TEST_P(StopAfterFailureTest, AStopThatFollowsIsNeverAnsweredWithThree) {
  const fs::path input =
      GetParam().missing_input ? dir_ / "missing.mp3" : testing::DataPath(kShortSong);
  const fs::path output =
      GetParam().missing_input ? dir_ / "song.wav" : dir_ / "no-folder" / "song.wav";
  int threes = 0;
  for (int run = 0; run < 200; ++run) {
    Recorder recorder;
    {
      AudioEngine engine(&recorder, 0ms);
      // The commands are queued from the worker's own report that a song
      // plays, so the worker takes them all at once, the Stop included.
      std::atomic<bool> queued{false};
      recorder.hook = [&](const Event& e) {
        if (e.kind == Event::kState && e.value == audio::kStatePlaying && !queued.exchange(true)) {
          engine.SetInputName(input.string());
          engine.OutputOpen("wav:" + output.string());
          engine.Play();
          engine.Stop();
        }
      };
      engine.InputOpen(testing::DataPath(kShortSong).string());
      engine.Play();
      ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped, 2));
    }  // the engine carries out every command before it goes
    // A start that the Stop cuts short before it fails reports nothing.
    ASSERT_LE(recorder.Texts(Event::kError).size(), 1u);
    const std::vector<int> states = recorder.States();
    threes += static_cast<int>(std::count(states.begin(), states.end(), audio::kStateInputEnded));
  }
  EXPECT_EQ(threes, 0) << "runs that reported state 3 after the Stop";
}

INSTANTIATE_TEST_SUITE_P(Failures, StopAfterFailureTest,
                         ::testing::Values(StopAfterFailure{"MissingInput", true},
                                           StopAfterFailure{"MissingOutputFolder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A song, then `gap` bytes with no frames (written zeros, then a hole),
// then optionally the song again; sparse, so cheap on disk.
fs::path SongAroundZeros(const fs::path& path, const Bytes& song, std::int64_t written_zeros,
                         std::int64_t hole, bool song_again) {
  Bytes bytes = song;
  bytes.resize(bytes.size() + static_cast<std::size_t>(written_zeros), 0);
  testing::WriteFileBytes(path, bytes);
  const std::int64_t end = static_cast<std::int64_t>(bytes.size()) + hole;
  fs::resize_file(path, static_cast<std::uintmax_t>(end));
  if (song_again) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(song.data()),
              static_cast<std::streamsize>(song.size()));
  }
  return path;
}

// Two seconds of 24 kHz mono without a LAME header, so two copies in one
// file decode as one stream of twice the length.
constexpr const char* kPlainSong = "mpeg2-l3-cbr48-mono-24k.mp3";

TEST_F(EngineTest, SongFollowedBySixtyMegabytesOfZerosIsWrittenWithAWarning) {
  const Bytes song = testing::ReadFileBytes(testing::DataPath(kPlainSong));
  const fs::path input =
      SongAroundZeros(dir_ / "padded.mp3", song, 4 << 20, std::int64_t{56} << 20, false);
  Recorder recorder;
  const auto started = std::chrono::steady_clock::now();
  ExportSong(input, dir_ / "padded.wav", &recorder);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_TRUE(recorder.Texts(Event::kError).empty());
  EXPECT_TRUE(Contains(recorder.Texts(Event::kWarning), "bytes of zeros"));
  const testing::WavContents reference =
      testing::Mpg123Wav(testing::DataPath(kPlainSong), dir_ / "ref.wav");
  EXPECT_TRUE(testing::ReadWav(dir_ / "padded.wav").data == reference.data);
  EXPECT_LT(seconds, 10.0);
  std::cout << "song + 60 MB of zeros exported in " << seconds << " s\n";
}

TEST_F(EngineTest, SparseFileOfFiveGibibytesWithASongAtEachEndKeepsBoth) {
  const Bytes song = testing::ReadFileBytes(testing::DataPath(kPlainSong));
  const fs::path input = SongAroundZeros(dir_ / "sparse.mp3", song, 0, std::int64_t{5} << 30, true);
  Recorder recorder;
  const auto started = std::chrono::steady_clock::now();
  ExportSong(input, dir_ / "sparse.wav", &recorder);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_TRUE(recorder.Texts(Event::kError).empty());
  EXPECT_TRUE(Contains(recorder.Texts(Event::kWarning), "5368709120 bytes of zeros"));
  const testing::WavContents reference =
      testing::Mpg123Wav(testing::DataPath(kPlainSong), dir_ / "ref.wav");
  EXPECT_NEAR(static_cast<double>(testing::ReadWav(dir_ / "sparse.wav").frames()),
              2.0 * static_cast<double>(reference.frames()), 2 * 576);
  EXPECT_LT(seconds, 10.0);
  std::cout << "5 GiB sparse file exported in " << seconds << " s\n";
}

// --- the edges of real files ---------------------------------------------------

// An ID3v2.4 tag of `size` bytes in all: header, zero padding, and a footer
// when asked.
Bytes Id3v2Tag(std::size_t size, bool footer = false) {
  const std::size_t body = size - 10 - (footer ? 10 : 0);
  Bytes head{'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  for (int shift : {21, 14, 7, 0})
    head.push_back(static_cast<std::uint8_t>((body >> shift) & 0x7F));
  Bytes tag = head;
  tag.resize(10 + body, 0);
  if (footer) {
    Bytes foot = head;
    std::copy_n("3DI", 3, foot.begin());
    tag.insert(tag.end(), foot.begin(), foot.end());
  }
  return tag;
}

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct EdgeCase {
  const char* name;
  std::function<Bytes()> make;
  // The song as mpg123 decodes it: this fixture, or the input itself.
  const char* reference;  // nullptr: the input
  const char* warning;    // nullptr: none at all
  int tolerance_frames;   // 0: the very samples of the reference
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

class EdgeOfFileTest : public EngineTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeOfFileTest, DecodesTheSongAndReportsOnlyDamage) {
  const EdgeCase& c = GetParam();
  const fs::path input = dir_ / "song.mp3";
  testing::WriteFileBytes(input, c.make());
  Recorder recorder;
  ExportSong(input, dir_ / "song.wav", &recorder);

  ASSERT_TRUE(recorder.Texts(Event::kError).empty()) << recorder.Texts(Event::kError)[0];
  const std::vector<std::string> warnings = recorder.Texts(Event::kWarning);
  if (c.warning == nullptr) {
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  } else {
    EXPECT_TRUE(Contains(warnings, c.warning)) << (warnings.empty() ? "no warning" : warnings[0]);
  }
  const testing::WavContents reference = testing::Mpg123Wav(
      c.reference != nullptr ? testing::DataPath(c.reference) : input, dir_ / "ref.wav");
  const testing::WavContents wav = testing::ReadWav(dir_ / "song.wav");
  if (c.tolerance_frames == 0) {
    EXPECT_EQ(wav.frames(), reference.frames());
    EXPECT_TRUE(wav.data == reference.data) << "samples differ from mpg123's";
  } else {
    EXPECT_NEAR(static_cast<double>(wav.frames()), static_cast<double>(reference.frames()),
                c.tolerance_frames * 1152.0);
  }
}

constexpr const char* kLayer2Song = "mpeg1-l2-cbr192-stereo-48k.mp2";
constexpr const char* kVbrSong = "mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3";

INSTANTIATE_TEST_SUITE_P(
    Files, EdgeOfFileTest,
    ::testing::Values(
        // A tagger that prepends a new tag and leaves the old one: the second
        // tag's padding is neither zeros to skip nor audio.
        EdgeCase{"TwoId3v2TagsWith70KiBOfPadding",
                 [] {
                   return Concat({Id3v2Tag(100), Id3v2Tag(70 * 1024 + 10),
                                  testing::ReadFileBytes(testing::DataPath(kLongSong))});
                 },
                 kLongSong, nullptr, 0},
        EdgeCase{"TwoId3v2TagsWith1MiBOfPadding",
                 [] {
                   return Concat({Id3v2Tag(100), Id3v2Tag((1 << 20) + 10),
                                  testing::ReadFileBytes(testing::DataPath(kLongSong))});
                 },
                 kLongSong, nullptr, 0},
        EdgeCase{"AppendedId3v24TagWithFooterAndPadding",
                 [] {
                   Bytes song = testing::ReadFileBytes(testing::DataPath(kLongSong));
                   const Bytes id3v1(song.end() - 128, song.end());
                   song.resize(song.size() - 128);
                   return Concat({song, Id3v2Tag(256 * 1024 + 20, true), id3v1});
                 },
                 kLongSong, nullptr, 0},
        // Without a LAME header only the cut last frame tells.
        EdgeCase{"LayerTwoSongCutToASixthIsCutShort",
                 [] {
                   Bytes song = testing::ReadFileBytes(testing::DataPath(kLayer2Song));
                   song.resize(song.size() / 6);
                   return song;
                 },
                 nullptr, "cut short", 0},
        EdgeCase{"DamageBeforeTheFirstFrameIsReported",
                 [] {
                   Bytes song = testing::ReadFileBytes(testing::DataPath(kVbrSong));
                   const Bytes noise = RandomBytes(6000, 7);
                   std::copy(noise.begin(), noise.end(), song.begin() + 3000);
                   return song;
                 },
                 // About fifteen frames overwritten; mpg123 -w restarts its file
                 // after such damage, so the clean song is the measure.
                 kVbrSong, "damaged data", 16},
        // Chance frames in the garbage never become audio: the song ends
        // where it ends.
        EdgeCase{"GarbageAfterASongAddsNoAudio",
                 [] {
                   return Concat({testing::ReadFileBytes(testing::DataPath(kLongSong)),
                                  RandomBytes(1 << 20, 3)});
                 },
                 kLongSong, "damaged data", 2},
        EdgeCase{"GarbageAfterALayerTwoSongAddsNoAudio",
                 [] {
                   return Concat({testing::ReadFileBytes(testing::DataPath(kLayer2Song)),
                                  RandomBytes(1 << 20, 5)});
                 },
                 kLayer2Song, "damaged data", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- songs that do not start on a frame ---------------------------------------

struct StartCase {
  const char* name;
  const char* fixture;
  std::size_t stream;  // where the fixture's frames begin (after an ID3v2 tag)
  std::size_t junk;    // random bytes put before the frames
  std::size_t cut;     // bytes cut off the frames' start
  bool whole_song;     // the very samples of the fixture, gapless trim included
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartOfFileTest : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

// Junk before the song, or its first bytes cut off: libmpg123 looks a frame
// ahead for the first real frame, so the WAV is mpg123's, and the warning
// counts only the bytes before the first whole frame (less zeros at the
// start). Before, chance frames in the junk swallowed real frames, the
// information frame came out as silence and the trim was lost.
TEST_P(StartOfFileTest, WritesWhatMpg123WritesAndCountsOnlyTheBytesSkipped) {
  const StartCase& c = GetParam();
  const Bytes song = testing::ReadFileBytes(testing::DataPath(c.fixture));
  const auto at = static_cast<std::ptrdiff_t>(c.stream);
  const Bytes junk = RandomBytes(c.junk, static_cast<std::uint32_t>(c.junk));
  const Bytes input_bytes =
      Concat({Bytes(song.begin(), song.begin() + at), junk,
              Bytes(song.begin() + at + static_cast<std::ptrdiff_t>(c.cut), song.end())});
  // The bytes before the first whole frame of the input.
  const std::vector<std::size_t> starts = FrameStarts(song, c.stream);
  const std::size_t first = *std::find_if(starts.begin(), starts.end(),
                                          [&](std::size_t s) { return s >= c.stream + c.cut; });
  const auto lead = input_bytes.begin() + at;
  const auto rest = lead + static_cast<std::ptrdiff_t>(c.junk + first - c.stream - c.cut);
  const auto skipped =
      std::distance(std::find_if(lead, rest, [](std::uint8_t b) { return b != 0; }), rest);

  const fs::path input = dir_ / "song.mp3";
  testing::WriteFileBytes(input, input_bytes);
  Recorder recorder;
  ExportSong(input, dir_ / "song.wav", &recorder);

  ASSERT_TRUE(recorder.Texts(Event::kError).empty()) << recorder.Texts(Event::kError)[0];
  const std::vector<std::string> expected_warnings =
      skipped > 0 ? std::vector{audio::messages::DamagedDataSkipped(input.string(), skipped, 1)}
                  : std::vector<std::string>{};
  EXPECT_EQ(recorder.Texts(Event::kWarning), expected_warnings);
  const testing::WavContents wav = testing::ReadWav(dir_ / "song.wav");
  const testing::WavContents reference = testing::Mpg123Wav(input, dir_ / "ref.wav");
  EXPECT_EQ(wav.frames(), reference.frames());
  EXPECT_TRUE(wav.data == reference.data) << "samples differ from mpg123's";
  if (c.whole_song) {
    const testing::WavContents clean =
        testing::Mpg123Wav(testing::DataPath(c.fixture), dir_ / "clean.wav");
    EXPECT_TRUE(wav.data == clean.data) << "not the whole song";
  }
}

constexpr const char* kNoInfoSong = "mpeg1-l3-cbr192-stereo-apic.mp3";  // lame -t, after a tag
constexpr std::size_t kNoInfoSongStream = 32971;
constexpr std::size_t kVbrSongStream = 327;

INSTANTIATE_TEST_SUITE_P(
    Starts, StartOfFileTest,
    ::testing::Values(
        StartCase{"OneByteOfJunkBeforeACbrSong", kLongSong, 0, 1, 0, true},
        StartCase{"JunkBeforeTheInfoFrameOfACbrSong", kLongSong, 0, 2500, 0, true},
        StartCase{"EightKilobytesOfJunkBeforeACbrSong", kLongSong, 0, 8192, 0, true},
        StartCase{"JunkBeforeTheXingFrameOfAVbrSong", kVbrSong, kVbrSongStream, 7000, 0, true},
        StartCase{"JunkBeforeALayerTwoSong", kLayer2Song, 0, 37, 0, true},
        StartCase{"SevenKilobytesOfJunkBeforeALayerTwoSong", kLayer2Song, 0, 7000, 0, true},
        StartCase{"CbrSongCutInItsFirstHeader", kLongSong, 0, 0, 2, false},
        StartCase{"CbrSongCutInItsInfoFrame", kLongSong, 0, 0, 200, false},
        StartCase{"CbrSongCutAtItsSecondFrame", kLongSong, 0, 0, 417, false},
        StartCase{"CbrSongCutInItsTenthFrame", kLongSong, 0, 0, 4038, false},
        StartCase{"SongWithoutInfoFrameCutInItsSeventhFrame", kNoInfoSong, kNoInfoSongStream, 0,
                  4038, false},
        StartCase{"VbrSongCutInItsSecondFrame", kVbrSong, kVbrSongStream, 0, 600, false},
        StartCase{"LayerTwoSongCutInItsFirstFrame", kLayer2Song, 0, 0, 300, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- free format -----------------------------------------------------------------

struct FreeFormatCase {
  const char* name;
  const char* make;  // a shell command writing song.mp3 in the current folder
};

void PrintTo(const FreeFormatCase& c, std::ostream* os) {
  *os << c.name;
}

class FreeFormatTest : public EngineTest, public ::testing::WithParamInterface<FreeFormatCase> {
 protected:
  void SetUp() override {
    if (testing::RunCommand(
            "{ command -v sox && command -v lame && command -v twolame; } >/dev/null") != 0) {
      GTEST_SKIP() << "needs sox, lame and twolame (scripts/install-deps.sh) to make the songs";
    }
    ASSERT_EQ(testing::RunCommand("cd " + testing::ShellQuote(dir_.path().string()) + " && " +
                                  GetParam().make),
              0);
  }
};

// Free-format streams (no bit rate in the header) decode in the export and
// in playback as mpg123 decodes them; a cut last frame is cut short, not
// damage. The analysis still calls such a file not valid (its bit rate
// table has no free entry). Before: "not an MPEG audio file".
TEST_P(FreeFormatTest, ExportsAndPlaysWhatMpg123Decodes) {
  const fs::path input = dir_ / "song.mp3";
  Recorder recorder;
  ExportSong(input, dir_ / "song.wav", &recorder);
  ASSERT_TRUE(recorder.Texts(Event::kError).empty()) << recorder.Texts(Event::kError)[0];
  EXPECT_TRUE(recorder.Texts(Event::kWarning).empty()) << recorder.Texts(Event::kWarning)[0];
  const testing::WavContents wav = testing::ReadWav(dir_ / "song.wav");
  const testing::WavContents reference = testing::Mpg123Wav(input, dir_ / "ref.wav");
  ASSERT_GT(reference.frames(), 10000);
  EXPECT_EQ(wav.frames(), reference.frames());
  EXPECT_TRUE(wav.data == reference.data) << "samples differ from mpg123's";

  Recorder player;
  {
    AudioEngine engine(&player, 0ms);
    engine.InputOpen(input.string());
    engine.Play();
    ASSERT_TRUE(player.WaitForState(audio::kStateInputEnded));
  }
  EXPECT_TRUE(player.Texts(Event::kError).empty()) << player.Texts(Event::kError)[0];
  EXPECT_TRUE(player.Texts(Event::kWarning).empty()) << player.Texts(Event::kWarning)[0];

  Bytes bytes = testing::ReadFileBytes(input);
  bytes.resize(bytes.size() / 2 + 100);
  const fs::path cut = dir_ / "cut.mp3";
  testing::WriteFileBytes(cut, bytes);
  Recorder cut_recorder;
  ExportSong(cut, dir_ / "cut.wav", &cut_recorder);
  const std::vector<std::string> warnings = cut_recorder.Texts(Event::kWarning);
  EXPECT_TRUE(Contains(warnings, "cut short")) << (warnings.empty() ? "no warning" : warnings[0]);
  EXPECT_FALSE(Contains(warnings, "damaged data")) << warnings[0];
  EXPECT_TRUE(testing::ReadWav(dir_ / "cut.wav").data ==
              testing::Mpg123Wav(cut, dir_ / "cut-ref.wav").data);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, FreeFormatTest,
    ::testing::Values(
        FreeFormatCase{"LayerThreeAt400KbitsAnd44kHz",
                       "sox -R -D -n -r 44100 -c 2 -b 16 in.wav synth 1.5 sine 440 sine 660 && "
                       "lame --quiet --freeformat -b 400 in.wav song.mp3"},
        // With an Info frame, which libmpg123 reads without returning it.
        FreeFormatCase{"LayerThreeMpeg2At96KbitsAnd24kHzMono",
                       "sox -R -D -n -r 24000 -c 1 -b 16 in.wav synth 1.5 sine 440 && "
                       "lame --quiet --freeformat -b 96 in.wav song.mp3"},
        FreeFormatCase{"LayerTwoAt416KbitsAnd48kHz",
                       "sox -R -D -n -r 48000 -c 2 -b 16 in.wav synth 1.5 sine 440 sine 660 && "
                       "twolame --quiet --freeformat -b 416 in.wav song.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostileInput {
  const char* name;
  std::function<fs::path(const testing::TempDir&)> make;
};

void PrintTo(const HostileInput& c, std::ostream* os) {
  *os << c.name;
}

class PromptStopTest : public EngineTest, public ::testing::WithParamInterface<HostileInput> {};

// Stop right after Play, and an engine destroyed right after Play (as
// Ctrl-C and closing the window do): both are done at once and leave no
// file. Bounds are loose for a shared machine; docs/reliability.md has the
// typical figures.
TEST_P(PromptStopTest, StopAndDestructionEndTheWorkAtOnce) {
  const fs::path input = GetParam().make(dir_);
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  Recorder recorder;
  double stop_seconds = 0;
  {
    AudioEngine engine(&recorder, 0ms);
    engine.SetInputName(input.string());
    engine.OutputOpen("wav:" + (out / "song.wav").string());
    engine.Play();
    std::this_thread::sleep_for(20ms);  // let the worker start on it
    const auto stopped = std::chrono::steady_clock::now();
    engine.Stop();
    engine.OutputClose();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));
    stop_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  }
  EXPECT_LT(stop_seconds, 2.0);
  const std::vector<int> states = recorder.States();
  EXPECT_EQ(states.back(), audio::kStateStopped);

  auto engine = std::make_unique<AudioEngine>(nullptr, 0ms);
  engine->SetInputName(input.string());
  engine->OutputOpen("wav:" + (out / "song.wav").string());
  engine->Play();
  std::this_thread::sleep_for(20ms);
  const auto destroyed = std::chrono::steady_clock::now();
  engine.reset();
  const double destroy_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - destroyed).count();
  EXPECT_LT(destroy_seconds, 2.0);
  // A song that was done before the Stop may be in place; nothing partial is.
  for (const std::string& name : FolderEntries(out)) EXPECT_EQ(name, "song.wav");
  std::cout << GetParam().name << ": stop " << stop_seconds << " s, destruction " << destroy_seconds
            << " s\n";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PromptStopTest,
    ::testing::Values(HostileInput{"NamedPipe",
                                   [](const testing::TempDir& d) {
                                     ::mkfifo((d / "pipe.mp3").c_str(), 0600);
                                     return d / "pipe.mp3";
                                   }},
                      HostileInput{"LinkToDevZero",
                                   [](const testing::TempDir& d) {
                                     fs::create_symlink("/dev/zero", d / "zero.mp3");
                                     return d / "zero.mp3";
                                   }},
                      HostileInput{"SongAndSixtyMegabytesOfZeros",
                                   [](const testing::TempDir& d) {
                                     return SongAroundZeros(
                                         d / "padded.mp3",
                                         testing::ReadFileBytes(testing::DataPath(kPlainSong)),
                                         4 << 20, std::int64_t{56} << 20, false);
                                   }},
                      HostileInput{"SparseFiveGibibytes",
                                   [](const testing::TempDir& d) {
                                     return SongAroundZeros(
                                         d / "sparse.mp3",
                                         testing::ReadFileBytes(testing::DataPath(kPlainSong)), 0,
                                         std::int64_t{5} << 30, true);
                                   }},
                      // Random bytes: libmpg123 finds chance frames and resyncs through
                      // the whole file.
                      HostileInput{"SixtyMegabytesOfRandomBytes",
                                   [](const testing::TempDir& d) {
                                     Bytes bytes(60 << 20);
                                     std::uint32_t x = 12345;
                                     for (auto& b : bytes) {
                                       x = x * 1664525u + 1013904223u;
                                       b = static_cast<std::uint8_t>(x >> 24);
                                     }
                                     testing::WriteFileBytes(d / "random.mp3", bytes);
                                     return d / "random.mp3";
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- outputs that cannot be written ---------------------------------------------

TEST_F(EngineTest, ReadOnlyFolderReportsTheSystemReasonAndKeepsTheOldFile) {
  const fs::path folder = dir_ / "ro";
  testing::TestMount mount = testing::TestMount::Tmpfs(folder, "size=1m");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs for a read-only folder";
  testing::WriteFileBytes(folder / "song.wav", Bytes{'o', 'l', 'd'});
  ASSERT_TRUE(mount.MakeReadOnly());

  Recorder recorder;
  ExportSong(testing::DataPath(kLongSong), folder / "song.wav", &recorder);
  const std::vector<std::string> errors = recorder.Texts(Event::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Cannot create WAV file \"" + (folder / "song.wav").string() +
                           "\": Read-only file system"),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(recorder.States(), (std::vector<int>{3, 0}));
  EXPECT_EQ(testing::ReadFileBytes(folder / "song.wav"), (Bytes{'o', 'l', 'd'}));
}

TEST_F(EngineTest, FullDiskReportsTheSystemReasonAndRemovesThePartialFile) {
  const fs::path folder = dir_ / "small";
  testing::TestMount mount = testing::TestMount::Tmpfs(folder, "size=128k");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as a full disk";
  testing::WriteFileBytes(folder / "song.wav", Bytes{'o', 'l', 'd'});

  Recorder recorder;
  // Two seconds of stereo need 352 KB.
  ExportSong(testing::DataPath(kLongSong), folder / "song.wav", &recorder);
  const std::vector<std::string> errors = recorder.Texts(Event::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Cannot write WAV file \"" + (folder / "song.wav").string() +
                           "\": No space left on device"),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(recorder.States(), (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(testing::ReadFileBytes(folder / "song.wav"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"song.wav"}));
}

TEST_F(EngineTest, MissingOutputFolderIsAnErrorWithStateThree) {
  Recorder recorder;
  const fs::path output = dir_ / "no-such-folder" / "song.wav";
  ExportSong(testing::DataPath(kLongSong), output, &recorder);
  const std::vector<std::string> errors = recorder.Texts(Event::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Cannot create WAV file \"" + output.string() + "\": No such file or directory");
  EXPECT_EQ(recorder.States(), (std::vector<int>{3, 0}));
}

TEST_F(EngineTest, UnknownOutputKindIsAnError) {
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    engine.InputOpen(testing::DataPath(kShortSong).string());
    engine.OutputOpen("mp3:" + (dir_ / "song.mp3").string());
    engine.Play();
    ASSERT_TRUE(recorder.WaitForState(audio::kStateStopped));
  }
  EXPECT_TRUE(Contains(recorder.Texts(Event::kError), "only \"wav:\""));
  EXPECT_EQ(recorder.States(), (std::vector<int>{3, 0}));
  EXPECT_TRUE(FolderEntries(dir_.path()).empty());
}

TEST_F(EngineTest, SoundDeviceThatCannotOpenIsAnErrorWithStateThree) {
  const char* before = std::getenv("SPINVERT_AUDIO_OUTPUT");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("SPINVERT_AUDIO_OUTPUT", "no-such-output", 1);
  Recorder recorder;
  {
    AudioEngine engine(&recorder, 0ms);
    engine.InputOpen(testing::DataPath(kShortSong).string());
    engine.Play();
    EXPECT_TRUE(recorder.WaitForState(audio::kStateStopped));
  }
  if (before != nullptr) {
    ::setenv("SPINVERT_AUDIO_OUTPUT", saved.c_str(), 1);
  } else {
    ::unsetenv("SPINVERT_AUDIO_OUTPUT");
  }
  EXPECT_TRUE(Contains(recorder.Texts(Event::kError),
                       "Cannot open the sound device (libout123 output \"no-such-output\")"));
  EXPECT_EQ(recorder.States(), (std::vector<int>{3, 0}));
}

}  // namespace
}  // namespace spinvert
