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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/messages.h"
#include "audio/output_choice.h"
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
  std::shared_ptr<const WavTags> tags = nullptr;  // kOutputOpen: the WAV's tags, or none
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

// Stretches of zero bytes at least this long hold no frames (the longest
// frame is under 3 KB) and are left out of what the decoder sees.
constexpr std::int64_t kZeroStretch = 64 * 1024;

// A run of this many frames, each starting where the one before ended, with
// the same version, layer, rate and channel count, marks a real stream.
// Single frames of another kind inside damaged data are chance patterns.
constexpr int kConfirmFrames = 4;

// Without a confirmed stream after this many decoded frames the input is not
// MPEG audio (a renamed WAV file yields chance frames now and then).
constexpr std::int64_t kUnconfirmedFrameLimit = 64;

// libmpg123 gives up a resync after this many bytes of non-zero garbage.
constexpr long kResyncLimit = 4 * 1024 * 1024;

// The input as libmpg123 reads it: the file with every stretch of zero bytes
// of kZeroStretch or more left out (holes of sparse files are found with
// SEEK_DATA/SEEK_HOLE, zeros in data by reading at disk speed), through a
// buffer so that libmpg123's byte-by-byte resync costs no system call per
// byte. `should_abort` is asked before each piece is read from the disk; a
// true answer fails the read, which ends whatever libmpg123 was doing.
class InputReader {
 public:
  enum class Status { kOk, kAborted, kFailed };

  InputReader(int fd, std::int64_t size, std::function<bool()> should_abort)
      : fd_(fd), size_(size), should_abort_(std::move(should_abort)) {}

  // Maps the file's data; errno holds the reason after kFailed.
  Status Map();

  std::int64_t size() const { return virtual_size_; }
  void Rewind() { position_ = 0; }
  std::int64_t skipped_bytes() const { return skipped_bytes_; }
  std::int64_t skipped_places() const { return skipped_places_; }

  static mpg123_ssize_t Read(void* handle, void* buffer, std::size_t count) {
    return static_cast<InputReader*>(handle)->DoRead(static_cast<unsigned char*>(buffer), count);
  }
  static off_t Seek(void* handle, off_t offset, int whence) {
    return static_cast<InputReader*>(handle)->DoSeek(offset, whence);
  }

 private:
  struct Piece {
    std::int64_t virtual_start;
    std::int64_t file_start;
    std::int64_t length;
  };

  Status MapData(std::int64_t begin, std::int64_t end, bool keep);
  void AddData(std::int64_t file_start, std::int64_t length);
  void AddZeros(std::int64_t file_start, std::int64_t length);
  void EndZeros();
  bool Fill(std::int64_t at);
  mpg123_ssize_t DoRead(unsigned char* out, std::size_t count);
  off_t DoSeek(off_t offset, int whence);

  const int fd_;
  const std::int64_t size_;
  std::function<bool()> should_abort_;
  std::vector<Piece> pieces_;
  std::int64_t virtual_size_ = 0;
  std::int64_t skipped_bytes_ = 0;
  std::int64_t skipped_places_ = 0;
  // Zeros seen but not yet known to be a long stretch: [zeros_from_, +zeros_).
  std::int64_t zeros_from_ = 0;
  std::int64_t zeros_ = 0;

  std::int64_t position_ = 0;  // in the data libmpg123 sees
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kZeroStretch);
  std::int64_t buffer_start_ = 0;
  std::int64_t buffer_length_ = 0;
};

void InputReader::AddData(std::int64_t file_start, std::int64_t length) {
  if (length <= 0) return;
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    if (last.file_start + last.length == file_start) {
      last.length += length;
      virtual_size_ += length;
      return;
    }
  }
  pieces_.push_back({virtual_size_, file_start, length});
  virtual_size_ += length;
}

// Zeros at `file_start` join the run of zeros that is pending.
void InputReader::AddZeros(std::int64_t file_start, std::int64_t length) {
  if (zeros_ > 0 && zeros_from_ + zeros_ != file_start) EndZeros();
  if (zeros_ == 0) zeros_from_ = file_start;
  zeros_ += length;
}

// The pending run of zeros has ended: a long one is left out, a short one
// is kept as data.
void InputReader::EndZeros() {
  if (zeros_ >= kZeroStretch) {
    skipped_bytes_ += zeros_;
    ++skipped_places_;
  } else {
    AddData(zeros_from_, zeros_);
  }
  zeros_ = 0;
}

InputReader::Status InputReader::Map() {
  // A leading ID3v2 tag is kept whole: its padding may be long runs of
  // zeros, and libmpg123 skips the tag by its stated size.
  std::int64_t keep_until = 0;
  unsigned char head[10];
  if (::pread(fd_, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
      std::memcmp(head, "ID3", 3) == 0) {
    keep_until = 10 + ((std::int64_t{head[6]} & 0x7F) << 21) +
                 ((std::int64_t{head[7]} & 0x7F) << 14) + ((std::int64_t{head[8]} & 0x7F) << 7) +
                 (std::int64_t{head[9]} & 0x7F) + ((head[5] & 0x10) != 0 ? 10 : 0);
    keep_until = std::min(keep_until, size_);
  }
  if (keep_until > 0) {
    const Status status = MapData(0, keep_until, true);
    if (status != Status::kOk) return status;
  }
  std::int64_t at = keep_until;
  while (at < size_) {
    // Holes of a sparse file are zeros that need not be read.
    off_t data = ::lseek(fd_, at, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? size_ : at;  // ENXIO: a hole to the end
    data = std::clamp<off_t>(data, at, size_);
    if (data > at) AddZeros(at, data - at);
    if (data >= size_) break;
    off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole <= data || hole > size_) hole = size_;
    const Status status = MapData(data, hole, false);
    if (status != Status::kOk) return status;
    at = hole;
  }
  EndZeros();
  return Status::kOk;
}

// Reads [begin, end) in pieces, sorting the bytes into data and runs of
// zeros (all of it data when `keep`).
InputReader::Status InputReader::MapData(std::int64_t begin, std::int64_t end, bool keep) {
  std::int64_t at = begin;
  while (at < end) {
    if (should_abort_()) return Status::kAborted;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kZeroStretch));
    const ssize_t got = ::pread(fd_, buffer_.data(), want, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::kFailed;
    }
    if (got == 0) break;  // the file shrank: what is there is mapped
    if (keep) {
      AddData(at, got);
      at += got;
      continue;
    }
    const unsigned char* bytes = buffer_.data();
    for (std::int64_t i = 0; i < got;) {
      const bool zero = bytes[i] == 0;
      std::int64_t j = i + 1;
      while (j < got && (bytes[j] == 0) == zero) ++j;
      if (zero) {
        AddZeros(at + i, j - i);
      } else {
        EndZeros();
        AddData(at + i, j - i);
      }
      i = j;
    }
    at += got;
  }
  return Status::kOk;
}

// Loads the buffer with the data that libmpg123 sees from `at` on.
bool InputReader::Fill(std::int64_t at) {
  if (should_abort_()) {
    errno = EINTR;
    return false;
  }
  auto piece =
      std::upper_bound(pieces_.begin(), pieces_.end(), at,
                       [](std::int64_t value, const Piece& p) { return value < p.virtual_start; });
  if (piece == pieces_.begin()) return false;
  --piece;
  std::int64_t filled = 0;
  while (piece != pieces_.end() && filled < kZeroStretch) {
    const std::int64_t from = at + filled - piece->virtual_start;
    const std::int64_t n = std::min(piece->length - from, kZeroStretch - filled);
    const ssize_t got = ::pread(fd_, buffer_.data() + filled, static_cast<std::size_t>(n),
                                piece->file_start + from);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    filled += got;
    if (got == n) ++piece;
  }
  buffer_start_ = at;
  buffer_length_ = filled;
  return filled > 0;
}

mpg123_ssize_t InputReader::DoRead(unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count && position_ < virtual_size_) {
    if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) {
      if (!Fill(position_)) {
        if (done > 0 && errno != EINTR) break;
        return -1;
      }
    }
    const std::int64_t from = position_ - buffer_start_;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(buffer_length_ - from, static_cast<std::int64_t>(count - done)));
    std::memcpy(out + done, buffer_.data() + from, n);
    done += n;
    position_ += static_cast<std::int64_t>(n);
  }
  return static_cast<mpg123_ssize_t>(done);
}

off_t InputReader::DoSeek(off_t offset, int whence) {
  std::int64_t target = offset;
  if (whence == SEEK_CUR) target += position_;
  if (whence == SEEK_END) target += virtual_size_;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  position_ = target;
  return static_cast<off_t>(position_);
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
  // True when a command that ends the current song is waiting: reading the
  // input gives up then.
  bool AbortRequested();

  void StartInput();
  bool OpenInput(struct stat& st);
  void DecodeFrame();
  // Sorts a decoded frame into the song or the damage; false after a failure.
  bool TakeFrame(const unsigned char* audio, std::size_t bytes);
  bool Emit(const unsigned char* audio, std::size_t bytes);
  bool FlushHeld();
  void DropHeld();
  void EndOfStream();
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
  std::atomic<bool> abort_{false};  // a command that ends the song is queued
  std::thread worker_;
  std::mutex start_mutex_;

  // Everything below belongs to the worker thread.
  std::deque<Command> taken_;  // taken from the queue, not yet carried out
  bool quit_ = false;
  Mode mode_ = Mode::kIdle;
  mpg123_handle* decoder_ = nullptr;
  out123_handle* device_ = nullptr;
  bool device_open_ = false;
  bool device_started_ = false;

  std::string input_name_;
  int input_fd_ = -1;
  std::unique_ptr<InputReader> reader_;
  std::uint64_t input_serial_ = 0;  // counts the inputs started
  long native_rate_ = 0;
  std::int64_t expected_samples_ = -1;
  std::int64_t total_samples_ = 0;  // the song's length after libmpg123's scan
  std::int64_t skipped_bytes_ = 0;
  std::int64_t skipped_places_ = 0;

  // Frames are checked against the stream they belong to: the kind of the
  // confirmed stream, and frames of another kind held until kConfirmFrames
  // of them in a row show a real change of stream (else they are dropped as
  // chance patterns in damaged data).
  struct FrameKind {
    int version = -1;
    int layer = 0;
    long rate = 0;
    bool mono = false;
    bool operator==(const FrameKind&) const = default;
  };
  std::optional<FrameKind> stream_kind_;
  FrameKind held_kind_{};
  std::vector<unsigned char> held_audio_;
  int held_frames_ = 0;
  std::int64_t held_bytes_ = 0;  // input bytes of the held frames
  // Before the stream is confirmed: the first run of frames, kept in case
  // the confirmed stream turns out to be of its kind (damage right after
  // the start), and the confirmed audio waiting for the output to open.
  FrameKind first_kind_{};
  std::vector<unsigned char> first_audio_;
  std::vector<unsigned char> waiting_audio_;
  bool output_ready_ = false;
  std::int64_t last_frame_pos_ = -1;
  int last_frame_size_ = 0;
  std::int64_t frames_ = 0;

  std::string output_spec_;  // "wav:..." or empty for the device
  WavWriter wav_;
  bool wav_complete_ = false;  // every input written to it ended normally

  long rate_ = 0;
  int channels_ = 0;
  std::int64_t samples_ = 0;
  unsigned range_ = kDefaultPositionRange;
  unsigned last_offset_ = 0;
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
  // any length are skipped by resyncing to the next frame.
  mpg123_param2(decoder_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  mpg123_param2(decoder_, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0);
  mpg123_replace_reader_handle(decoder_, &InputReader::Read, &InputReader::Seek, nullptr);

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
    case CommandKind::kOutputOpen:
      StopPlayback(true);
      wav_.Discard();
      wav_complete_ = false;
      output_spec_ = command.text;
      wav_.SetTags(command.tags ? *command.tags : WavTags{});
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

  // Long stretches of zeros are mapped out before libmpg123 reads a byte.
  reader_ =
      std::make_unique<InputReader>(input_fd_, st.st_size, [this] { return AbortRequested(); });
  switch (reader_->Map()) {
    case InputReader::Status::kOk:
      break;
    case InputReader::Status::kAborted:
      ReleaseSong();  // the commands waiting say what comes next
      return;
    case InputReader::Status::kFailed:
      Fail(messages::CannotOpenInput(path, platform::SystemErrorText(errno)));
      return;
  }

  // A WAV file that already holds audio keeps its format: the decoder
  // converts later inputs to it.
  if (wav_.is_open()) {
    AllowFormats(wav_.rate(), wav_.channels() == 1 ? MPG123_MONO : MPG123_STEREO);
  } else {
    AllowFormats(0, 0);
  }
  // A first pass counts every frame, so progress can follow the decoded
  // audio against the song's real length. The decoder is opened afresh
  // after it: decoding after the scan's seek back differs in a few samples.
  total_samples_ = 0;
  if (mpg123_open_handle(decoder_, reader_.get()) == MPG123_OK &&
      mpg123_scan(decoder_) == MPG123_OK) {
    total_samples_ = std::max<off_t>(0, mpg123_length(decoder_));
  }
  mpg123_close(decoder_);
  if (AbortRequested()) return ReleaseSong();
  reader_->Rewind();
  if (mpg123_open_handle(decoder_, reader_.get()) != MPG123_OK) {
    if (AbortRequested()) return ReleaseSong();
    Fail(messages::CannotDecode(path, mpg123_strerror(decoder_)));
    return;
  }
  samples_ = 0;
  skipped_bytes_ = 0;
  skipped_places_ = 0;
  stream_kind_.reset();
  held_audio_.clear();
  held_frames_ = 0;
  held_bytes_ = 0;
  first_audio_.clear();
  waiting_audio_.clear();
  output_ready_ = false;
  last_frame_pos_ = -1;
  last_frame_size_ = 0;
  frames_ = 0;

  // Frames are decoded in their own format until a run of them confirms
  // the stream; its format is the song's. Before that, nothing is reported.
  bool ended = false;
  while (!stream_kind_.has_value()) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) continue;
    if (result == MPG123_DONE) {
      // A song shorter than a confirmation is MPEG audio when libmpg123
      // found its frames one after the other.
      if (held_frames_ == 0 || skipped_places_ > 0) {
        Fail(messages::NotMpegAudio(path));
        return;
      }
      stream_kind_ = held_kind_;
      if (!FlushHeld()) return;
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
  long rate = stream_kind_->rate;
  int channels = stream_kind_->mono ? 1 : 2;
  if (wav_.is_open()) {
    rate = wav_.rate();
    channels = wav_.channels();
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
      // The length picks the container: the first pass's count, else
      // libmpg123's estimate; a stream longer than that turns into RF64 in
      // the writer.
      const off_t frames =
          total_samples_ > 0 ? static_cast<off_t>(total_samples_) : mpg123_length(decoder_);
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
      const std::string drivers = OutputDriversFor(device_);
      if (out123_open(device_, drivers.c_str(), nullptr) != OUT123_OK) {
        Fail(messages::CannotOpenDevice(drivers, out123_strerror(device_)));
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
  last_offset_ = 0;
  last_percent_ = 0;
  last_second_ = 0;
  mode_ = Mode::kPlaying;
  NotifyState(kStatePlaying);
  if (listener_ != nullptr) listener_->OnNotifyInputPositionRange(static_cast<int>(range_));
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
  if (result == MPG123_DONE) {
    EndOfStream();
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
    if (mpg123_errcode(decoder_) == MPG123_RESYNC_FAIL && stream_kind_.has_value()) {
      const std::int64_t from = last_frame_pos_ >= 0 ? last_frame_pos_ : 0;
      skipped_bytes_ += std::max<std::int64_t>(0, reader_->size() - from);
      ++skipped_places_;
      EndOfStream();
      return;
    }
    Fail(messages::CannotDecode(input_name_, mpg123_strerror(decoder_)));
    return;
  }
  if (!TakeFrame(audio, bytes)) return;

  // The end of the range is reported once the song has ended.
  const std::int64_t offset =
      total_samples_ > 0 ? std::min<std::int64_t>(range_ - 1, samples_ * range_ / total_samples_)
                         : 0;
  Progress(static_cast<unsigned>(offset), false);
}

bool AudioEngine::Impl::TakeFrame(const unsigned char* audio, std::size_t bytes) {
  mpg123_frameinfo2 info{};
  mpg123_info2(decoder_, &info);
  const std::int64_t pos = mpg123_framepos(decoder_);
  const FrameKind kind{info.version, info.layer, info.rate, info.mode == MPG123_M_MONO};
  // Frames follow each other without a byte between them unless libmpg123
  // skipped damaged data to find this one.
  const bool follows = last_frame_pos_ >= 0 && (pos - last_frame_pos_ == info.framesize ||
                                                pos - last_frame_pos_ == last_frame_size_);
  if (last_frame_pos_ >= 0 && !follows) {
    skipped_bytes_ += std::max<std::int64_t>(0, pos - last_frame_pos_ - info.framesize);
    ++skipped_places_;
  }
  last_frame_pos_ = pos;
  last_frame_size_ = info.framesize;
  ++frames_;

  if (stream_kind_.has_value() && kind == *stream_kind_) {
    DropHeld();
    return Emit(audio, bytes);
  }
  if (held_frames_ > 0 && (!follows || !(kind == held_kind_))) DropHeld();
  held_kind_ = kind;
  held_audio_.insert(held_audio_.end(), audio, audio + bytes);
  ++held_frames_;
  held_bytes_ += info.framesize;
  if (held_frames_ >= kConfirmFrames) {
    stream_kind_ = kind;
    // The first run, cut off by damage, belongs to this stream too.
    if (first_kind_ == kind && !Emit(first_audio_.data(), first_audio_.size())) return false;
    first_audio_.clear();
    return FlushHeld();
  }
  if (!stream_kind_.has_value() && frames_ >= kUnconfirmedFrameLimit) {
    Fail(messages::NotMpegAudio(input_name_));
    return false;
  }
  return true;
}

bool AudioEngine::Impl::Emit(const unsigned char* audio, std::size_t bytes) {
  if (bytes == 0) return true;
  if (!output_ready_) {
    waiting_audio_.insert(waiting_audio_.end(), audio, audio + bytes);
    return true;
  }
  if (wav_.is_open()) {
    std::string error = wav_.Write(reinterpret_cast<const std::int16_t*>(audio), bytes / 2);
    if (!error.empty()) {
      Fail(error);
      return false;
    }
  } else {
    // libout123 may take a long buffer in several goes.
    for (std::size_t done = 0; done < bytes;) {
      const std::size_t played =
          out123_play(device_, const_cast<unsigned char*>(audio) + done, bytes - done);
      if (played == 0) {
        Fail(messages::CannotPlayOnDevice(DriverLabel(), out123_strerror(device_)));
        return false;
      }
      done += played;
    }
  }
  samples_ += static_cast<std::int64_t>(bytes / (2 * static_cast<unsigned>(channels_)));
  return true;
}

bool AudioEngine::Impl::FlushHeld() {
  std::vector<unsigned char> audio;
  audio.swap(held_audio_);
  held_frames_ = 0;
  held_bytes_ = 0;
  return Emit(audio.data(), audio.size());
}

// Held frames that never became a stream: damage inside a confirmed stream,
// junk before it.
void AudioEngine::Impl::DropHeld() {
  if (held_frames_ == 0) return;
  if (stream_kind_.has_value()) {
    skipped_bytes_ += held_bytes_;
    ++skipped_places_;
  } else if (frames_ == held_frames_ + 1) {
    first_kind_ = held_kind_;
    first_audio_.swap(held_audio_);
  }
  held_audio_.clear();
  held_frames_ = 0;
  held_bytes_ = 0;
}

void AudioEngine::Impl::EndOfStream() {
  DropHeld();
  FinishInput();
}

void AudioEngine::Impl::Progress(unsigned offset, bool force) {
  // A song longer than its scan said never makes the position go back.
  offset = std::max(offset, last_offset_);
  last_offset_ = offset;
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
  if (reader_ != nullptr && reader_->skipped_places() > 0) {
    NotifyWarning(
        messages::ZerosSkipped(input_name_, reader_->skipped_bytes(), reader_->skipped_places()));
  }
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
  reader_.reset();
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

void AudioEngine::OutputOpen(const std::string& target, WavTags tags) {
  impl_->Start();
  impl_->Post(
      {CommandKind::kOutputOpen, target, 0, std::make_shared<const WavTags>(std::move(tags))});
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
