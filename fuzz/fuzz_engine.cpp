// Fuzzes the engine: the input is decoded to a WAV file in a scratch folder,
// as an export does. Every input must end in state 3 and then 0 within a
// few seconds (a hang aborts the run), and once the engine is gone the
// folder holds the finished WAV or, after an error, nothing at all.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "audio/engine.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using spinvert::fuzz::Fail;

class Listener : public spinvert::audio::EngineListener {
 public:
  void OnNotifyPlayerState(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state == spinvert::audio::kStateInputEnded) ended_ = true;
    if (state == spinvert::audio::kStateStopped && ended_) stopped_ = true;
    changed_.notify_all();
  }
  void OnNotifyError(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  void OnNotifyOutputWritten(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = true;
  }

  // Waits for state 3 followed by state 0.
  bool WaitUntilDone(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return stopped_; });
  }
  bool failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  bool written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool stopped_ = false;
  bool failed_ = false;
  bool written_ = false;
};

}  // namespace

// Exports never open the device; should one be asked for, it discards.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("SPINVERT_AUDIO_OUTPUT", "dummy", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path in_dir = spinvert::fuzz::ScratchDir() / "in";
  const fs::path out_dir = spinvert::fuzz::ScratchDir() / "out";
  fs::create_directories(in_dir);
  fs::remove_all(out_dir);
  fs::create_directories(out_dir);
  const fs::path input = in_dir / "song.mp3";
  const fs::path output = out_dir / "song.wav";
  spinvert::fuzz::WriteBytes(input, data, size);

  Listener listener;
  {
    spinvert::audio::AudioEngine engine(&listener);
    engine.SetInputName(input.string());
    engine.OutputOpen("wav:" + output.string());
    engine.Play();
    if (!listener.WaitUntilDone(std::chrono::seconds(5))) Fail("no state 3 then 0 within 5 s");
    engine.OutputClose();
  }  // the engine carries out OutputClose before it goes

  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    ++files;
    if (entry.path() != output) Fail("a partial or stray file was left");
  }
  if (listener.failed() && files != 0) Fail("a WAV file was left after an error");
  if (listener.written() != (files == 1)) Fail("OutputWritten disagrees with the folder");
  return 0;
}
