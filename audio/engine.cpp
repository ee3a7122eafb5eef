#include "audio/engine.h"

#include <fcntl.h>
#include <mpg123.h>
#include <out123.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

#include "audio/input_reader.h"
#include "audio/messages.h"
#include "audio/progress_throttle.h"
#include "audio/sinks.h"
#include "audio/stream_confirmer.h"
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
  std::shared_ptr<const WavTags> tags = nullptr;  // kOutputOpen: the WAV's tags, or none
  std::shared_ptr<const platform::Folder> folder = nullptr;  // kOutputOpen: where the WAV goes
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

// libmpg123's I/O through the InputReader: it reads front to back only, so
// a seek that would move is refused and the stream counts as unseekable
// (libmpg123 then never looks at the end of the file). Its seek buffer
// (MPG123_SEEKBUFFER) keeps what it has read of the current frame and the
// next header, so it still looks ahead and back within that.
mpg123_ssize_t ReadInput(void* handle, void* buffer, std::size_t count) {
  return static_cast<mpg123_ssize_t>(static_cast<InputReader*>(handle)->Read(
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count)));
}

off_t SeekInput(void* handle, off_t offset, int whence) {
  const std::int64_t here = static_cast<InputReader*>(handle)->position();
  if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == here)) {
    return static_cast<off_t>(here);
  }
  errno = ESPIPE;
  return -1;
}

}  // namespace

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
  bool OpenInput(struct stat& st);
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
    switch (command.kind) {
      case CommandKind::kPause:
      case CommandKind::kPlay:
      case CommandKind::kSetRange:
        break;
      default:  // each of the others ends the song that is playing
        abort_.store(true, std::memory_order_release);
    }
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
  // any length are skipped by resyncing to the next frame. The engine's
  // warnings tell of damage; libmpg123 prints nothing. The seek buffer lets
  // libmpg123 check a first header against the next one a frame further on
  // (so junk before a song yields no chance frames and the information
  // frame is still seen as the first) and measure free-format frames, as
  // it does on a seekable file.
  mpg123_param2(decoder_, MPG123_ADD_FLAGS,
                MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_PEEK_END | MPG123_SEEKBUFFER, 0.0);
  mpg123_param2(decoder_, MPG123_VERBOSE, 0, 0.0);
  mpg123_param2(decoder_, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0);
  mpg123_replace_reader_handle(decoder_, &ReadInput, &SeekInput, nullptr);

  device_ = out123_new();
  if (device_ == nullptr) return messages::CannotStart("libout123 cannot create an output");
  out123_param2(device_, OUT123_FLAGS, OUT123_QUIET, 0.0, nullptr);
  device_sink_ = std::make_unique<DeviceSink>(device_);
  return {};
}

void AudioEngine::Impl::CloseHandles() {
  wav_.reset();
  device_sink_.reset();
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::move(queue_.begin(), queue_.end(), std::back_inserter(taken_));
    queue_.clear();
    pending_.store(false, std::memory_order_relaxed);
    abort_.store(false, std::memory_order_relaxed);
  }
  // The commands taken stay in taken_ until carried out, so a failure on
  // the way sees a Stop that follows it.
  while (!taken_.empty() && !quit_) {
    const Command command = std::move(taken_.front());
    taken_.pop_front();
    Execute(command);
  }
  taken_.clear();
}

bool AudioEngine::Impl::StopQueued() {
  const auto is_stop = [](const Command& command) {
    return command.kind == CommandKind::kStop || command.kind == CommandKind::kQuit;
  };
  if (std::any_of(taken_.begin(), taken_.end(), is_stop)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(queue_.begin(), queue_.end(), is_stop);
}

bool AudioEngine::Impl::AbortRequested() {
  return abort_.load(std::memory_order_acquire) || StopQueued();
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
    case CommandKind::kOutputOpen: {
      StopPlayback(true);
      wav_.reset();  // an unfinished file goes
      output_spec_ = command.text;
      const bool cd = output_spec_.rfind(kWavCdPrefix, 0) == 0;
      if (cd || output_spec_.rfind(kWavPrefix, 0) == 0) {
        wav_ = std::make_unique<WavSink>(
            output_spec_.substr(cd ? kWavCdPrefix.size() : kWavPrefix.size()),
            cd ? WavSink::Format::kCdAudio : WavSink::Format::kAsDecoded, command.folder);
        wav_->SetTags(command.tags ? *command.tags : WavTags{});
      }
      break;
    }
    case CommandKind::kOutputClose:
      StopPlayback(true);
      CloseOutput();
      break;
    case CommandKind::kPlay:
      if (mode_ == Mode::kPaused) {
        if (sink_ != nullptr) sink_->Resume();
        mode_ = Mode::kPlaying;
        NotifyState(kStatePlaying);
      } else if (mode_ == Mode::kIdle) {
        StartInput();
      }
      break;
    case CommandKind::kPause:
      if (mode_ == Mode::kPlaying) {
        if (sink_ != nullptr) sink_->Pause();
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
      wav_.reset();
      device_sink_.reset();  // closes the device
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

// Opens the input without waiting (a FIFO must not block the worker) and
// accepts regular files only; false after a failure was reported.
bool AudioEngine::Impl::OpenInput(struct stat& st) {
  const std::string& path = input_name_;
  input_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (input_fd_ < 0) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(errno)));
    return false;
  }
  if (::fstat(input_fd_, &st) != 0) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(errno)));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(EISDIR)));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)                         ? "a named pipe"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "a special file";
    Fail(messages::CannotOpenInput(path, messages::NotARegularFile(kind)));
    return false;
  }
  return true;
}

void AudioEngine::Impl::StartInput() {
  if (input_name_.empty()) {
    Fail(messages::CannotOpenInput("", "no input was given"));
    return;
  }
  const std::string& path = input_name_;
  struct stat st {};
  if (!OpenInput(st)) return;
  if (!output_spec_.empty() && wav_ == nullptr) {
    Fail(messages::UnsupportedOutput(output_spec_));
    return;
  }
  sink_ = wav_ != nullptr ? static_cast<AudioSink*>(wav_.get()) : device_sink_.get();

  // The tags around the song are measured, never decoded.
  const int fd = input_fd_;
  const SongRegion region = FindSongRegion(
      st.st_size, [fd](std::int64_t offset, std::span<std::uint8_t> out) -> std::int64_t {
        ssize_t got = 0;
        do {
          got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        return got;
      });
  reader_ = std::make_unique<InputReader>(input_fd_, region, [this] { return AbortRequested(); });

  // A WAV file that already holds audio keeps its format: the decoder
  // converts later inputs to it.
  const std::optional<std::pair<long, int>> fixed = sink_->FixedFormat();
  if (fixed.has_value()) {
    AllowFormats(fixed->first, fixed->second == 1 ? MPG123_MONO : MPG123_STEREO);
  } else {
    AllowFormats(0, 0);
  }
  if (mpg123_open_handle(decoder_, reader_.get()) != MPG123_OK) {
    if (AbortRequested()) return ReleaseSong();
    Fail(messages::CannotDecode(path, mpg123_strerror(decoder_)));
    return;
  }
  free_size_ = 0;
  // The seek buffer makes libmpg123 take the length as 0, for which
  // mpg123_length answers the samples decoded so far: the length stays
  // unknown unless a Xing/LAME header gives it.
  mpg123_set_filesize(decoder_, -1);
  samples_ = 0;
  confirmer_.reset();
  any_frame_ = false;
  held_audio_.clear();
  first_audio_.clear();
  waiting_audio_.clear();
  output_ready_ = false;

  // Frames are decoded in their own format until a run of them confirms
  // the stream; its format is the song's. Before that, nothing is reported.
  bool ended = false;
  while (confirmer_ == std::nullopt || !confirmer_->confirmed()) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) continue;
    // libmpg123 fails a read that ends inside a frame: the file ends there.
    if (result == MPG123_DONE || (result != MPG123_OK && reader_->at_end())) {
      if (!EndStream(false)) return;
      ended = true;
      break;
    }
    if (result != MPG123_OK) {
      if (AbortRequested()) return ReleaseSong();
      Fail(messages::NotMpegAudio(path));
      return;
    }
    if (!TakeFrame(audio, bytes)) return;
  }
  const FrameKind kind = *confirmer_->kind();
  long rate = kind.rate;
  int channels = kind.mono ? 1 : 2;
  if (fixed.has_value()) std::tie(rate, channels) = *fixed;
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
  // A Xing header's frame count gives the length; only a LAME header
  // states it exactly.
  total_samples_ = std::max<off_t>(0, mpg123_length(decoder_));
  expected_samples_ = encoder_delay >= 0 && total_samples_ > 0 ? total_samples_ : -1;

  if (std::string error = sink_->Begin(rate, channels); !error.empty()) {
    Fail(error);
    return;
  }

  ++input_serial_;
  mode_ = Mode::kPlaying;
  NotifyState(kStatePlaying);
  if (listener_ != nullptr) listener_->OnNotifyInputPositionRange(static_cast<int>(range_));
  throttle_.Restart(range_, rate_);
  Progress(0, true);
  output_ready_ = true;
  std::vector<unsigned char> waiting;
  waiting.swap(waiting_audio_);
  if (!Emit(waiting.data(), waiting.size())) return;
  if (ended) FinishInput();
}

void AudioEngine::Impl::DecodeFrame() {
  off_t frame = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
  if (result == MPG123_NEW_FORMAT) return;  // the allowed format is fixed
  // libmpg123 fails a read that ends inside a frame: the file ends there.
  if (result == MPG123_DONE || (result != MPG123_OK && reader_->at_end())) {
    if (EndStream(false)) FinishInput();
    return;
  }
  if (result != MPG123_OK) {
    // A read given up for a Stop (or the like) that is waiting: carry it out.
    if (AbortRequested()) {
      Drain();
      if (mode_ == Mode::kPlaying) ReleaseSong();
      return;
    }
    // Garbage past the resync limit after a real stream ends the song there.
    if (mpg123_errcode(decoder_) == MPG123_RESYNC_FAIL) {
      if (EndStream(true)) FinishInput();
      return;
    }
    Fail(messages::CannotDecode(input_name_, mpg123_strerror(decoder_)));
    return;
  }
  if (!TakeFrame(audio, bytes)) return;

  // By samples against the length libmpg123 knows, else by the bytes read;
  // the end of the range is reported once the song has ended.
  const std::int64_t last = static_cast<std::int64_t>(range_) - 1;
  const std::int64_t offset =
      total_samples_ > 0
          ? std::min<std::int64_t>(last, samples_ * range_ / total_samples_)
          : std::min<std::int64_t>(
                last, static_cast<std::int64_t>(
                          reader_->ProgressAt(last_frame_.pos + last_frame_.size) * range_));
  Progress(static_cast<unsigned>(offset), false);
}

FrameFacts AudioEngine::Impl::DecodedFrame() {
  mpg123_frameinfo2 info{};
  mpg123_info2(decoder_, &info);
  FrameFacts facts;
  facts.pos = mpg123_framepos(decoder_);
  facts.size = info.framesize;
  // libmpg123 numbers versions from 0 (MPEG-1), layers from 1.
  facts.kind = FrameKind{info.version + 1, info.layer, info.rate, info.mode == MPG123_M_MONO};
  return facts;
}

LeadIn AudioEngine::Impl::LeadInBefore(const FrameFacts& first) {
  // libmpg123 reads an information frame (Xing, Info) and, for gapless
  // decoding, frames wholly inside the encoder delay without returning
  // them: whole frames of the song's kind up to the first one returned,
  // after leading zeros, junk or the rest of a cut frame.
  const std::int64_t from = std::max(reader_->leading_zeros(), first.pos - kLeadInLook);
  if (first.pos <= from) return {first.pos, first.pos};
  const std::vector<std::uint8_t> bytes =
      reader_->ReadBack(from, static_cast<std::size_t>(first.pos - from));
  return {from + static_cast<std::int64_t>(LeadInStart(bytes, first.kind, free_size_)), first.pos};
}

bool AudioEngine::Impl::TakeFrame(const unsigned char* audio, std::size_t bytes) {
  const FrameFacts facts = DecodedFrame();
  if (!confirmer_.has_value()) {
    // A free-format stream's frames are measured by its first one.
    const std::vector<std::uint8_t> header = reader_->ReadBack(facts.pos, 4);
    if (header.size() == 4) free_size_ = FreeFormatSize(std::span(header).first<4>(), facts.size);
    confirmer_.emplace(reader_->leading_zeros(), LeadInBefore(facts));
  }
  last_frame_ = facts;
  any_frame_ = true;
  return Apply(confirmer_->Frame(facts), audio, bytes);
}

bool AudioEngine::Impl::Apply(const StreamConfirmer::Step& step, const unsigned char* audio,
                              std::size_t bytes) {
  if (step.fail) {
    Fail(messages::NotMpegAudio(input_name_));
    return false;
  }
  if (step.drop_held) held_audio_.clear();
  if (step.held_to_first) {
    first_audio_.swap(held_audio_);
    held_audio_.clear();
  }
  if (step.hold) held_audio_.insert(held_audio_.end(), audio, audio + bytes);
  if (step.drop_first) first_audio_.clear();
  if (step.emit_first) {
    std::vector<unsigned char> first;
    first.swap(first_audio_);
    if (!Emit(first.data(), first.size())) return false;
  }
  if (step.emit_held) {
    std::vector<unsigned char> held;
    held.swap(held_audio_);
    if (!Emit(held.data(), held.size())) return false;
  }
  if (step.emit) return Emit(audio, bytes);
  return true;
}

bool AudioEngine::Impl::EndStream(bool resync_failed) {
  if (!confirmer_.has_value()) {
    Fail(messages::NotMpegAudio(input_name_));
    return false;
  }
  StreamConfirmer::EndFacts end;
  end.end = reader_->expected_size();
  // A last frame cut by the end of the file: a header of the song's kind
  // whose frame is longer than what is left.
  const std::int64_t last_end = last_frame_.pos + last_frame_.size;
  const std::int64_t left = end.end - last_end;
  if (!resync_failed && any_frame_ && left >= 4 && left < kCutFrameLook) {
    const std::vector<std::uint8_t> bytes = reader_->ReadBack(last_end, 4);
    if (bytes.size() == 4) {
      const std::optional<FrameFacts> header =
          ParseFrameHeader(std::span(bytes).first<4>(), free_size_);
      const std::optional<FrameKind> kind =
          confirmer_->confirmed() ? confirmer_->kind() : std::optional(last_frame_.kind);
      end.cut_frame = header.has_value() && header->kind == kind && header->size > left;
    }
  }
  return Apply(confirmer_->End(end), nullptr, 0);
}

bool AudioEngine::Impl::Emit(const unsigned char* audio, std::size_t bytes) {
  if (bytes == 0) return true;
  if (!output_ready_) {
    waiting_audio_.insert(waiting_audio_.end(), audio, audio + bytes);
    return true;
  }
  std::string error = sink_->Write(
      std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(audio), bytes / 2));
  if (!error.empty()) {
    Fail(error);
    return false;
  }
  samples_ += static_cast<std::int64_t>(bytes / (2 * static_cast<unsigned>(channels_)));
  return true;
}

void AudioEngine::Impl::Progress(unsigned offset, bool force) {
  const ProgressThrottle::Report report = throttle_.Update(offset, samples_, Clock::now(), force);
  if (listener_ == nullptr) return;
  if (report.position.has_value()) listener_->OnNotifyInputPosition(*report.position, range_);
  if (report.time.has_value()) {
    listener_->OnNotifyInputTimecode(report.time->hours, report.time->minutes, report.time->seconds,
                                     report.time->fractions);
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
  if (std::string error = sink_->End(); !error.empty()) {
    Fail(error);
    return;
  }
  Progress(range_, true);
  ReportWarnings();
  CloseInput();
  mode_ = Mode::kIdle;
  if (!StopQueued()) NotifyState(kStateInputEnded);
  NotifyState(kStateStopped);
}

void AudioEngine::Impl::ReportWarnings() {
  if (reader_->zero_places() > 0) {
    NotifyWarning(
        messages::ZerosSkipped(input_name_, reader_->zero_bytes(), reader_->zero_places()));
  }
  const bool damaged = confirmer_->damaged_places() > 0;
  if (damaged) {
    NotifyWarning(messages::DamagedDataSkipped(input_name_, confirmer_->damaged_bytes(),
                                               confirmer_->damaged_places()));
  }
  const bool short_of_header =
      expected_samples_ > 0 && rate_ == native_rate_ && samples_ < expected_samples_;
  if (confirmer_->cut_short() || (short_of_header && !damaged)) {
    NotifyWarning(short_of_header ? messages::EndsEarly(input_name_, samples_, expected_samples_)
                                  : messages::CutShort(input_name_, samples_));
  }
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
  // The song was not decoded to its end: the device drops what it holds
  // and a partial file goes.
  if (device_sink_ != nullptr) device_sink_->Abandon();
  if (wav_ != nullptr) wav_->Abandon();
  CloseInput();
  mode_ = Mode::kIdle;
}

void AudioEngine::Impl::CloseInput() {
  if (decoder_ != nullptr) mpg123_close(decoder_);
  reader_.reset();
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
}

void AudioEngine::Impl::CloseOutput() {
  if (wav_ != nullptr) {
    std::string written;
    WavFacts facts;
    std::string error = wav_->Commit(written, facts);
    if (!error.empty()) {
      NotifyError(error);
    } else if (!written.empty() && listener_ != nullptr) {
      listener_->OnNotifyOutputDone(written, facts);
    }
  }
  wav_.reset();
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

void AudioEngine::OutputOpen(const std::string& target, WavTags tags,
                             std::shared_ptr<const platform::Folder> folder) {
  impl_->Start();
  impl_->Post({CommandKind::kOutputOpen, target, 0,
               std::make_shared<const WavTags>(std::move(tags)), std::move(folder)});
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

void KeepDecoderTextsOffStderr() {
  // libmpg123 1.31's Layer II decoder prints this with a plain fprintf.
  platform::DropStandardErrorTexts({"Truncating stereo boundary to sideband limit.\n"});
}

}  // namespace spinvert::audio
