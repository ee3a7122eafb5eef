#include "audio/engine.h"

#include <fcntl.h>
#include <mpg123.h>
#include <out123.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/messages.h"
#include "audio/wav_writer.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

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
  kQuit,
};

struct Command {
  CommandKind kind;
  std::string text;
  unsigned value = 0;
};

// The libout123 driver named by SPINVERT_AUDIO_OUTPUT, or null for the
// library's own choice.
const char* NamedDriver() {
  const char* name = std::getenv("SPINVERT_AUDIO_OUTPUT");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

std::string DriverLabel() {
  const char* name = NamedDriver();
  return name != nullptr ? name : "default";
}

}  // namespace

class AudioEngine::Impl {
 public:
  Impl(EngineListener* listener, std::chrono::milliseconds interval)
      : listener_(listener), interval_(interval) {}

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

  void StartInput();
  void DecodeFrame();
  void FinishInput();
  void Fail(const std::string& message);
  void StopPlayback(bool notify);
  // Stops the device, closes the input and drops an unfinished WAV; idle after.
  void ReleaseSong();
  void CloseInput();
  void CloseOutput();
  void AllowFormats(long rate, int channels);
  void Progress(unsigned offset, bool force);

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
  const std::chrono::milliseconds interval_;

  // Shared between the callers and the worker.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  std::atomic<bool> pending_{false};
  std::thread worker_;
  std::mutex start_mutex_;

  // Everything below belongs to the worker thread.
  bool quit_ = false;
  Mode mode_ = Mode::kIdle;
  mpg123_handle* decoder_ = nullptr;
  out123_handle* device_ = nullptr;
  bool device_open_ = false;
  bool device_started_ = false;

  std::string input_name_;
  int input_fd_ = -1;
  std::int64_t input_size_ = 0;
  std::uint64_t input_serial_ = 0;  // counts the inputs started
  long native_rate_ = 0;
  std::int64_t expected_samples_ = -1;
  std::int64_t next_frame_pos_ = -1;
  std::int64_t frames_ = 0;
  std::int64_t skipped_bytes_ = 0;
  std::int64_t skipped_places_ = 0;

  std::string output_spec_;  // "wav:..." or empty for the device
  WavWriter wav_;
  bool wav_complete_ = false;  // every input written to it ended normally

  long rate_ = 0;
  int channels_ = 0;
  std::int64_t samples_ = 0;
  unsigned range_ = kDefaultPositionRange;
  unsigned last_percent_ = 0;
  std::int64_t last_second_ = 0;
  Clock::time_point last_position_at_{};
  Clock::time_point last_time_at_{};
};

// --- caller side -----------------------------------------------------------

void AudioEngine::Impl::Start() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (worker_.joinable()) return;
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  // The worker takes no signals: Ctrl-C and the like go to the program's
  // own threads and never interrupt a read or write of the worker.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    worker_ = std::thread([this, &started] { Run(started); });
  } catch (const std::system_error& error) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw EngineError(messages::CannotStart(error.what()));
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::string error = result.get();
  if (!error.empty()) {
    worker_.join();
    throw EngineError(error);
  }
}

void AudioEngine::Impl::Post(Command command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(command));
    pending_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

// --- worker side -------------------------------------------------------------

std::string AudioEngine::Impl::OpenHandles() {
  static const int init_result = mpg123_init();
  if (init_result != MPG123_OK) return messages::CannotStart(mpg123_plain_strerror(init_result));

  static constexpr std::pair<int, std::string_view> kNeeded[] = {
      {MPG123_FEATURE_DECODE_LAYER1, "Layer I Decoding"},
      {MPG123_FEATURE_DECODE_LAYER2, "Layer II Decoding"},
      {MPG123_FEATURE_DECODE_LAYER3, "Layer III Decoding"},
      {MPG123_FEATURE_OUTPUT_16BIT, "16-bit Output"},
  };
  for (const auto& [feature, name] : kNeeded) {
    if (mpg123_feature2(feature) == 0) return messages::CannotFindFeature(name);
  }

  int error = MPG123_OK;
  decoder_ = mpg123_new(nullptr, &error);
  if (decoder_ == nullptr) return messages::CannotStart(mpg123_plain_strerror(error));
  // Gapless: the encoder delay and padding of a LAME/Xing header are cut,
  // so a WAV file holds exactly the source's samples. Damaged stretches of
  // any length are skipped by resyncing to the next frame.
  mpg123_param2(decoder_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  mpg123_param2(decoder_, MPG123_RESYNC_LIMIT, -1, 0.0);

  device_ = out123_new();
  if (device_ == nullptr) return messages::CannotStart("libout123 cannot create an output");
  out123_param2(device_, OUT123_FLAGS, OUT123_QUIET, 0.0, nullptr);
  return {};
}

void AudioEngine::Impl::CloseHandles() {
  if (device_ != nullptr) out123_del(device_);
  if (decoder_ != nullptr) mpg123_delete(decoder_);
  device_ = nullptr;
  decoder_ = nullptr;
}

void AudioEngine::Impl::Run(std::promise<std::string>& started) {
  std::string error = OpenHandles();
  if (!error.empty()) {
    CloseHandles();
    started.set_value(error);
    return;
  }
  started.set_value({});

  while (!quit_) {
    if (mode_ == Mode::kPlaying) {
      // Commands are taken between frames, so Stop and Pause act within one
      // frame's time.
      if (pending_.load(std::memory_order_acquire)) {
        Drain();
      } else {
        DecodeFrame();
      }
    } else {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
      }
      Drain();
    }
  }
  CloseHandles();
}

void AudioEngine::Impl::Drain() {
  std::deque<Command> commands;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands.swap(queue_);
    pending_.store(false, std::memory_order_relaxed);
  }
  for (const Command& command : commands) {
    if (quit_) break;
    Execute(command);
  }
}

bool AudioEngine::Impl::StopQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(queue_.begin(), queue_.end(), [](const Command& command) {
    return command.kind == CommandKind::kStop || command.kind == CommandKind::kQuit;
  });
}

void AudioEngine::Impl::Execute(const Command& command) {
  switch (command.kind) {
    case CommandKind::kInputOpen:
      StopPlayback(true);
      input_name_ = command.text;
      break;
    case CommandKind::kInputClose:
      StopPlayback(true);
      input_name_.clear();
      break;
    case CommandKind::kOutputOpen:
      StopPlayback(true);
      wav_.Discard();
      wav_complete_ = false;
      output_spec_ = command.text;
      break;
    case CommandKind::kOutputClose:
      StopPlayback(true);
      CloseOutput();
      break;
    case CommandKind::kPlay:
      if (mode_ == Mode::kPaused) {
        if (device_started_) out123_continue(device_);
        mode_ = Mode::kPlaying;
        NotifyState(kStatePlaying);
      } else if (mode_ == Mode::kIdle) {
        StartInput();
      }
      break;
    case CommandKind::kPause:
      if (mode_ == Mode::kPlaying) {
        if (device_started_) out123_pause(device_);
        mode_ = Mode::kPaused;
        NotifyState(kStatePaused);
      }
      break;
    case CommandKind::kStop:
      StopPlayback(false);
      NotifyState(kStateStopped);
      break;
    case CommandKind::kSetRange:
      range_ = std::max(1u, command.value);
      break;
    case CommandKind::kQuit:
      StopPlayback(false);
      wav_.Discard();
      if (device_open_) out123_close(device_);
      device_open_ = false;
      quit_ = true;
      break;
  }
}

void AudioEngine::Impl::AllowFormats(long rate, int channels) {
  mpg123_format_none(decoder_);
  if (rate == 0) {
    // Any rate of the stream, as 16-bit signed samples in its own channels.
    mpg123_format2(decoder_, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  } else {
    mpg123_format(decoder_, rate, channels, MPG123_ENC_SIGNED_16);
  }
}

void AudioEngine::Impl::StartInput() {
  if (input_name_.empty()) {
    Fail(messages::CannotOpenInput("", "no input was given"));
    return;
  }
  const std::string& path = input_name_;
  input_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input_fd_ < 0) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(errno)));
    return;
  }
  struct stat st {};
  if (::fstat(input_fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(error)));
    return;
  }
  input_size_ = st.st_size;

  // A WAV file that already holds audio keeps its format: the decoder
  // converts later inputs to it.
  if (wav_.is_open()) {
    AllowFormats(wav_.rate(), wav_.channels() == 1 ? MPG123_MONO : MPG123_STEREO);
  } else {
    AllowFormats(0, 0);
  }
  if (mpg123_open_fd(decoder_, input_fd_) != MPG123_OK) {
    Fail(messages::CannotDecode(path, mpg123_strerror(decoder_)));
    return;
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(decoder_, &rate, &channels, &encoding) != MPG123_OK) {
    Fail(messages::NotMpegAudio(path));
    return;
  }
  // Keep this format to the end: a stream that changes rate or channel
  // count part-way is converted, never restarted.
  AllowFormats(rate, channels == 1 ? MPG123_MONO : MPG123_STEREO);
  rate_ = rate;
  channels_ = channels;

  mpg123_frameinfo2 info{};
  mpg123_info2(decoder_, &info);
  native_rate_ = info.rate;
  long encoder_delay = -1;
  mpg123_getstate2(decoder_, MPG123_ENC_DELAY, &encoder_delay, nullptr);
  // Only a LAME header states the exact length; other lengths are guesses.
  expected_samples_ = encoder_delay >= 0 ? mpg123_length(decoder_) : -1;

  if (!output_spec_.empty()) {
    const bool cd = output_spec_.rfind(kWavCdPrefix, 0) == 0;
    if (!cd && output_spec_.rfind(kWavPrefix, 0) != 0) {
      Fail(messages::UnsupportedOutput(output_spec_));
      return;
    }
    if (!wav_.is_open()) {
      // The length picks the container; near the RIFF limit it is made exact.
      off_t frames = mpg123_length(decoder_);
      if (WavWriter::WantsExactLength(frames, channels) && mpg123_scan(decoder_) == MPG123_OK) {
        frames = mpg123_length(decoder_);
      }
      std::string error = wav_.Create(
          output_spec_.substr(cd ? kWavCdPrefix.size() : kWavPrefix.size()), rate, channels, frames,
          cd ? WavWriter::Format::kCdAudio : WavWriter::Format::kAsWritten);
      if (!error.empty()) {
        Fail(error);
        return;
      }
    }
    wav_complete_ = false;
  } else {
    if (!device_open_) {
      if (out123_open(device_, NamedDriver(), nullptr) != OUT123_OK) {
        Fail(messages::CannotOpenDevice(DriverLabel(), out123_strerror(device_)));
        return;
      }
      device_open_ = true;
    }
    if (out123_start(device_, rate, channels, MPG123_ENC_SIGNED_16) != OUT123_OK) {
      Fail(messages::CannotOpenDevice(DriverLabel(), out123_strerror(device_)));
      return;
    }
    device_started_ = true;
  }

  ++input_serial_;
  samples_ = 0;
  next_frame_pos_ = -1;
  frames_ = 0;
  skipped_bytes_ = 0;
  skipped_places_ = 0;
  last_percent_ = 0;
  last_second_ = 0;
  mode_ = Mode::kPlaying;
  NotifyState(kStatePlaying);
  if (listener_ != nullptr) listener_->OnNotifyInputPositionRange(static_cast<int>(range_));
  Progress(0, true);
}

void AudioEngine::Impl::DecodeFrame() {
  off_t frame = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
  if (result == MPG123_NEW_FORMAT) return;  // the allowed format is fixed
  if (result == MPG123_DONE) {
    FinishInput();
    return;
  }
  if (result != MPG123_OK) {
    Fail(messages::CannotDecode(input_name_, mpg123_strerror(decoder_)));
    return;
  }

  // A frame that does not start where the previous one ended means the
  // decoder skipped damaged bytes to find it.
  const std::int64_t frame_pos = mpg123_framepos(decoder_);
  mpg123_frameinfo2 info{};
  mpg123_info2(decoder_, &info);
  ++frames_;
  if (next_frame_pos_ >= 0 && frame_pos > next_frame_pos_) {
    skipped_bytes_ += frame_pos - next_frame_pos_;
    ++skipped_places_;
    // Junk before most frames: they are chance patterns in data that is
    // not MPEG audio (a WAV file renamed, say), not a damaged stream.
    if (skipped_places_ >= 3 && skipped_places_ * 4 > frames_) {
      Fail(messages::NotMpegAudio(input_name_));
      return;
    }
  }
  next_frame_pos_ = frame_pos + info.framesize;

  if (bytes > 0) {
    if (wav_.is_open()) {
      std::string error = wav_.Write(reinterpret_cast<const std::int16_t*>(audio), bytes / 2);
      if (!error.empty()) {
        Fail(error);
        return;
      }
    } else if (out123_play(device_, audio, bytes) < bytes) {
      Fail(messages::CannotPlayOnDevice(DriverLabel(), out123_strerror(device_)));
      return;
    }
    samples_ += static_cast<std::int64_t>(bytes / (2 * static_cast<unsigned>(channels_)));
  }

  const std::int64_t offset =
      input_size_ > 0 ? std::min<std::int64_t>(range_, frame_pos * range_ / input_size_) : 0;
  Progress(static_cast<unsigned>(offset), false);
}

void AudioEngine::Impl::Progress(unsigned offset, bool force) {
  const unsigned percent = static_cast<unsigned>(std::uint64_t{offset} * 100 / range_);
  const std::int64_t second = rate_ > 0 ? samples_ / rate_ : 0;
  const bool position_due = force || percent != last_percent_;
  const bool time_due = force || second != last_second_;
  if (!position_due && !time_due) return;

  const Clock::time_point now = Clock::now();
  if (position_due && (force || now - last_position_at_ >= interval_)) {
    last_percent_ = percent;
    last_position_at_ = now;
    if (listener_ != nullptr) listener_->OnNotifyInputPosition(offset, range_);
  }
  if (time_due && (force || now - last_time_at_ >= interval_)) {
    last_second_ = second;
    last_time_at_ = now;
    const auto fractions = rate_ > 0 ? (samples_ % rate_) * 100 / rate_ : 0;
    if (listener_ != nullptr) {
      listener_->OnNotifyInputTimecode(
          static_cast<unsigned>(second / 3600), static_cast<unsigned>(second / 60 % 60),
          static_cast<unsigned>(second % 60), static_cast<unsigned>(fractions));
    }
  }
}

void AudioEngine::Impl::FinishInput() {
  // A Stop queued while the last frame was decoded wins: no state 3. Other
  // commands may pause, or stop this input and start another.
  if (pending_.load(std::memory_order_acquire)) {
    const std::uint64_t input = input_serial_;
    Drain();
    if (mode_ != Mode::kPlaying || input_serial_ != input) return;
  }
  if (wav_.is_open()) {
    std::string error = wav_.Flush();
    if (!error.empty()) {
      Fail(error);
      return;
    }
  } else if (device_started_) {
    out123_drain(device_);
    out123_stop(device_);
    device_started_ = false;
  }
  Progress(range_, true);
  if (skipped_places_ > 0) {
    NotifyWarning(messages::DamagedDataSkipped(input_name_, skipped_bytes_, skipped_places_));
  } else if (expected_samples_ > 0 && rate_ == native_rate_ && samples_ < expected_samples_) {
    NotifyWarning(messages::EndsEarly(input_name_, samples_, expected_samples_));
  }
  CloseInput();
  wav_complete_ = wav_.is_open();
  mode_ = Mode::kIdle;
  if (!StopQueued()) NotifyState(kStateInputEnded);
  NotifyState(kStateStopped);
}

void AudioEngine::Impl::Fail(const std::string& message) {
  NotifyError(message);
  ReleaseSong();
  if (!StopQueued()) NotifyState(kStateInputEnded);
  NotifyState(kStateStopped);
}

void AudioEngine::Impl::StopPlayback(bool notify) {
  if (mode_ == Mode::kIdle) return;
  ReleaseSong();
  if (notify) NotifyState(kStateStopped);
}

void AudioEngine::Impl::ReleaseSong() {
  if (device_started_) {
    out123_drop(device_);
    out123_stop(device_);
    device_started_ = false;
  }
  CloseInput();
  // The song was not decoded to its end: its partial file goes.
  wav_.Discard();
  wav_complete_ = false;
  mode_ = Mode::kIdle;
}

void AudioEngine::Impl::CloseInput() {
  if (decoder_ != nullptr) mpg123_close(decoder_);
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
}

void AudioEngine::Impl::CloseOutput() {
  if (wav_.is_open()) {
    if (wav_complete_) {
      const std::string path = wav_.final_path();
      std::string error = wav_.Commit();
      if (error.empty()) {
        if (listener_ != nullptr) listener_->OnNotifyOutputWritten(path);
      } else {
        NotifyError(error);
      }
    } else {
      wav_.Discard();
    }
  }
  wav_complete_ = false;
  output_spec_.clear();
}

// --- the public face ---------------------------------------------------------

AudioEngine::AudioEngine(EngineListener* listener, std::chrono::milliseconds notify_interval)
    : impl_(std::make_unique<Impl>(listener, notify_interval)) {}

AudioEngine::~AudioEngine() = default;

void AudioEngine::Init() {
  impl_->Start();
}

void AudioEngine::InputOpen(const std::string& path) {
  impl_->Start();
  impl_->Post({CommandKind::kInputOpen, path});
}

void AudioEngine::SetInputName(const std::string& path) {
  InputOpen(path);
}

void AudioEngine::InputClose() {
  impl_->Start();
  impl_->Post({CommandKind::kInputClose, {}});
}

void AudioEngine::OutputOpen(const std::string& target) {
  impl_->Start();
  impl_->Post({CommandKind::kOutputOpen, target});
}

void AudioEngine::OutputClose() {
  impl_->Start();
  impl_->Post({CommandKind::kOutputClose, {}});
}

void AudioEngine::Play() {
  impl_->Start();
  impl_->Post({CommandKind::kPlay, {}});
}

void AudioEngine::Pause() {
  impl_->Start();
  impl_->Post({CommandKind::kPause, {}});
}

void AudioEngine::Stop() {
  impl_->Start();
  impl_->Post({CommandKind::kStop, {}});
}

void AudioEngine::SetInputPositionRange(unsigned range) {
  impl_->Start();
  impl_->Post({CommandKind::kSetRange, {}, range});
}

}  // namespace spinvert::audio
