// Engine throughput: one song exported to a WAV file in memory-backed
// storage, and the playlist reader over a long list. Run on demand:
//
//   build/bin/audio_benchmark
//
// Counter "audio_seconds": seconds of audio exported per second of wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "analysis/playlist.h"
#include "audio/engine.h"

namespace {

namespace fs = std::filesystem;

// Waits for the end of each input and for each written file.
class Waiter : public spinvert::audio::EngineListener {
 public:
  void OnNotifyPlayerState(int state) override {
    if (state == spinvert::audio::kStateInputEnded) Signal(ended_);
  }
  void OnNotifyOutputWritten(const std::string&) override { Signal(written_); }
  void OnNotifyError(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = message;
  }
  // Takes one event off `counter`, blocking until there is one. Because events are counted, one
  // that arrives before the call is not lost: with `ended_` already at 1, Wait returns at once and
  // leaves 0 for the next song.
  void Wait(int& counter) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return counter > 0; });
    --counter;
  }
  // Both counters change only under `mutex_`; callers just pass them by reference.
  int ended_ = 0;
  int written_ = 0;
  std::string error_;

 private:
  void Signal(int& counter) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counter;
    }
    // Both counters share one condition variable, so everyone is woken and rechecks its own; the
    // lock is released first so that a woken thread need not block on it.
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

void BM_ExportSong(benchmark::State& state, const char* fixture, double seconds) {
  const fs::path input = fs::path(SPINVERT_TEST_DATA_DIR) / fixture;
  const fs::path folder = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path output = folder / ("spinvert-bench-" + std::to_string(::getpid()) + ".wav");
  Waiter waiter;
  spinvert::audio::AudioEngine engine(&waiter);
  for (auto _ : state) {
    engine.SetInputName(input.string());
    engine.OutputOpen("wav:" + output.string());
    engine.Play();
    // The input must have ended before the output is closed, and the file be reported written
    // before the next round reuses the same path. Both waits are inside the timed loop, so
    // finishing the file counts too.
    waiter.Wait(waiter.ended_);
    engine.OutputClose();
    waiter.Wait(waiter.written_);
  }
  if (!waiter.error_.empty()) state.SkipWithError(waiter.error_.c_str());
  fs::remove(output);
  // A rate counter is divided by the elapsed time, which UseRealTime makes wall time: 100 rounds
  // of a 2 s song in 0.5 s give 400.
  state.counters["audio_seconds"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ExportSong, Layer3Cbr128Stereo, "mpeg1-l3-cbr128-stereo-id3v1.mp3", 2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 72,576 samples per channel at 48,000 Hz last 1.512 s.
BENCHMARK_CAPTURE(BM_ExportSong, Layer2Stereo48k, "mpeg1-l2-cbr192-stereo-48k.mp2", 72576 / 48000.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The text is built before the loop, so only parsing is timed. Its lines mix LF and CRLF endings,
// and the paths contain commas and spaces.
void BM_ParsePlaylist(benchmark::State& state) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 10000; ++i) {
    text += "#EXTINF:215,Artist " + std::to_string(i) + " - Title\n";
    text += "Music/Artist " + std::to_string(i) + "/Song, Part " + std::to_string(i) + ".mp3\r\n";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(spinvert::ParsePlaylist(text, "/home/user/Playlists"));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ParsePlaylist)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
