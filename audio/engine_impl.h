// The engine's worker and its state, shared by engine.cpp (the command
// queue, the worker's loop, the public face) and engine_decode.cpp (one
// song's input, its frames and its end). Private to audio/.
#pragma once

#include "audio/engine.h"

#include <mpg123.h>
#include <out123.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/engine_split.h"
#include "audio/input_reader.h"
#include "audio/messages.h"
#include "audio/progress_throttle.h"
#include "audio/sinks.h"
#include "audio/stream_confirmer.h"
#include "platform/console.h"
#include "platform/descriptor.h"
#include "platform/platform.h"

namespace spinvert::audio {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kWavPrefix = "wav:";
constexpr std::string_view kWavCdPrefix = "wav-cd:";  // 44.1 kHz 16-bit stereo, whatever the song

enum class CommandKind {
  kInputOpen,
  kInputClose,
  kOutputOpen,
  kOutputClose,
  kPlay,
  kPause,
  kStop,
  kSetRange,
  kSetCores,
  kQuit,
};

struct Command {
  CommandKind kind;
  std::string text;
  unsigned value = 0;
  std::shared_ptr<const WavTags> tags = nullptr;             // kOutputOpen: the WAV's tags, or none
  std::shared_ptr<const platform::Folder> folder = nullptr;  // kOutputOpen: where the WAV goes
  std::string tags_of{};  // kOutputOpen: the song whose merged tags the WAV carries, read here
};

// libmpg123 gives up a resync after this many bytes of non-zero garbage.
constexpr long kResyncLimit = 4 * 1024 * 1024;

// The leftover after a song's last frame is looked at for a cut frame when
// it is shorter than this (the longest frame is under 3 KB).
constexpr std::int64_t kCutFrameLook = 4096;
// Frames that libmpg123 reads before the first it returns are looked for in
// this many bytes before it (an information frame and a few frames of
// encoder delay).
constexpr std::int64_t kLeadInLook = 16 * 1024;

class AudioEngine::Impl {
 public:
  Impl(EngineListener* listener, std::chrono::milliseconds interval)
      : listener_(listener), throttle_(interval) {}

  ~Impl() {
    if (worker_.joinable()) {
      Post({CommandKind::kQuit, {}});
      worker_.join();
    }
  }

  void Start();
  void Post(Command command);

 private:
  enum class Mode { kIdle, kPlaying, kPaused };

  // Worker side.
  void Run(std::promise<std::string>& started);
  std::string OpenHandles();
  void CloseHandles();
  void Drain();
  void Execute(const Command& command);
  bool StopQueued();
  // True when a command that ends the current song is waiting: reading the
  // input gives up then.
  bool AbortRequested();

  void StartInput();
  bool OpenInput(platform::DescriptorFacts& facts);
  void DecodeFrame();
  // The facts of the frame just decoded, as the confirmer reads them.
  FrameFacts DecodedFrame();
  // The frames that libmpg123 read but did not return before `first`, the
  // first frame it returned (an information frame, frames inside the
  // encoder delay).
  LeadIn LeadInBefore(const FrameFacts& first);
  // Sorts a decoded frame into the song or the damage; false after a failure.
  bool TakeFrame(const unsigned char* audio, std::size_t bytes);
  // Carries out what the confirmer decided; false after a failure.
  bool Apply(const StreamConfirmer::Step& step, const unsigned char* audio, std::size_t bytes);
  // The input has ended (`resync_failed`: libmpg123 gave up in garbage).
  // False when it was refused.
  bool EndStream(bool resync_failed);
  bool Emit(const unsigned char* audio, std::size_t bytes);
  void FinishInput();
  void ReportWarnings();
  void Fail(const std::string& message);
  void StopPlayback(bool notify);
  // Stops the device, closes the input and drops an unfinished WAV; idle after.
  void ReleaseSong();
  void CloseInput();
  void CloseOutput();
  // The WAV's pending tags are there within `wait`; their notices reported.
  bool WavTagsReady(std::chrono::milliseconds wait);
  void AllowFormats(long rate, int channels);
  void Progress(unsigned offset, bool force);

  // The song split across cores (engine_split.cpp). Plans the parts and
  // starts them once the stream is confirmed, when the cores allow.
  void MaybeSplit(bool fixed_format);
  // Drops the parts; the worker decodes the song on by itself.
  void CancelSplit();
  // After each frame the worker decodes itself (`before`: the frame before
  // it): true when the worker has reached the parts and joins them now.
  bool SplitAfterFrame(const FrameFacts& before, std::int64_t before_number);
  // Waits a moment for the parts or emits a slice of their frames; ends the
  // song after the last.
  void JoinSplit();
  // Joins parts that wrote into the file at once and ends the song; false
  // when a frame of theirs would not be written as it is.
  bool JoinInPlace();
  // The sample bytes written since the frame the walk started at.
  std::uint64_t SplitBytesWritten() const;
  // Before the worker emits `bytes`: drops parts writing into the file
  // where the worker would reach their places.
  void SplitBeforeEmit(std::size_t bytes);
  // Reports the progress of the worker and the parts together; false
  // before the parts are planned.
  bool SplitProgress();

  void NotifyState(int state) {
    if (listener_ != nullptr) listener_->OnNotifyPlayerState(state);
  }
  void NotifyError(const std::string& message) {
    if (listener_ != nullptr) listener_->OnNotifyError(message);
  }
  void NotifyWarning(const std::string& message) {
    if (listener_ != nullptr) listener_->OnNotifyWarning(message);
  }

  EngineListener* const listener_;

  // Shared between the callers and the worker.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> abort_{false};  // a command that ends the song is queued
  std::thread worker_;
  std::mutex start_mutex_;

  // Everything below belongs to the worker thread.
  std::deque<Command> taken_;  // taken from the queue, not yet carried out
  bool quit_ = false;
  Mode mode_ = Mode::kIdle;
  mpg123_handle* decoder_ = nullptr;
  out123_handle* device_ = nullptr;
  std::unique_ptr<DeviceSink> device_sink_;
  std::unique_ptr<WavSink> wav_;  // while an output is open
  std::string output_spec_;       // "wav:..." or empty for the device
  AudioSink* sink_ = nullptr;     // where the current song goes

  std::string input_name_;
  int input_fd_ = -1;
  std::unique_ptr<InputReader> reader_;
  std::uint64_t input_serial_ = 0;  // counts the inputs started
  long native_rate_ = 0;
  std::int64_t expected_samples_ = -1;  // from a LAME header, else -1
  std::int64_t total_samples_ = 0;      // the length libmpg123 knows, else 0

  std::optional<StreamConfirmer> confirmer_;  // made at the first frame
  int free_size_ = 0;  // a free-format stream's frame length without padding, else 0
  FrameFacts last_frame_{};
  bool any_frame_ = false;
  // Frames held until the confirmer decides; the song's opening, kept
  // aside when damage cut it off; confirmed audio waiting for the output.
  std::vector<unsigned char> held_audio_;
  std::vector<unsigned char> first_audio_;
  std::vector<unsigned char> waiting_audio_;
  bool output_ready_ = false;

  long rate_ = 0;
  int channels_ = 0;
  std::int64_t samples_ = 0;
  unsigned range_ = kDefaultPositionRange;
  ProgressThrottle throttle_;

  SongRegion region_{};
  std::int64_t last_number_ = 0;  // libmpg123's number of the frame last decoded
  unsigned split_parts_ = 1;      // cores the next songs may use
  std::unique_ptr<SongSplit> split_;
  bool split_joining_ = false;
  std::size_t split_part_ = 0;  // the part and frame being joined
  std::size_t split_frame_ = 0;
  std::int64_t split_anchor_number_ = 0;   // the frame the walk started at
  std::int64_t split_anchor_samples_ = 0;  // the samples written up to its end
  int split_clean_ = 0;                    // frames back to back so far
};

}  // namespace spinvert::audio
