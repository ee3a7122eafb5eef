#include "audio/wav_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/messages.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

// 256 KiB of samples per disk write.
constexpr std::size_t kBufferSamples = 128 * 1024;

}  // namespace

// libsndfile writes through these callbacks so that a failed write keeps
// the system's own error code ("No space left on device"), which the
// library would otherwise fold into a generic text.
struct WavWriter::Io {
  int fd = -1;
  int error = 0;

  static sf_count_t GetLength(void* user) {
    auto* io = static_cast<Io*>(user);
    struct stat st {};
    if (::fstat(io->fd, &st) != 0) {
      io->error = errno;
      return -1;
    }
    return st.st_size;
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<Io*>(user);
    const off_t at = ::lseek(io->fd, offset, whence);
    if (at < 0) io->error = errno;
    return at;
  }
  static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<Io*>(user);
    const ssize_t got = ::read(io->fd, ptr, static_cast<std::size_t>(count));
    if (got < 0) {
      io->error = errno;
      return 0;
    }
    return got;
  }
  static sf_count_t Write(const void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<Io*>(user);
    const auto* bytes = static_cast<const char*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t put = ::write(io->fd, bytes + done, static_cast<std::size_t>(count - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        io->error = errno;
        break;
      }
      done += put;
    }
    return done;
  }
  static sf_count_t Tell(void* user) {
    auto* io = static_cast<Io*>(user);
    return ::lseek(io->fd, 0, SEEK_CUR);
  }
};

WavWriter::WavWriter() = default;
WavWriter::~WavWriter() {
  Discard();
}

std::string WavWriter::SystemReason(int fallback_errno) const {
  const int code = io_ != nullptr && io_->error != 0 ? io_->error : fallback_errno;
  return platform::SystemErrorText(code);
}

std::string WavWriter::Create(const std::string& final_path, int rate, int channels) {
  Discard();
  final_path_ = final_path;
  rate_ = rate;
  channels_ = channels;

  // A folder of the final name would only make the rename fail at the end.
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return messages::CannotCreateWav(final_path, platform::SystemErrorText(EISDIR));
  }

  // A hidden name in the same folder, so the final rename stays on one file
  // system and replaces an older file in one step.
  static std::atomic<unsigned> counter{0};
  const std::string folder(platform::FolderPart(final_path));
  // The name is cut so the hidden one stays within the 255 bytes a file
  // system allows when the final name is near that limit.
  const std::string name(platform::FileNamePart(final_path).substr(0, 200));
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_path_ = platform::JoinPath(folder, "." + name + "." + std::to_string(::getpid()) + "-" +
                                                std::to_string(counter++) + ".part");
    fd = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    temp_path_.clear();
    return messages::CannotCreateWav(final_path, platform::SystemErrorText(error));
  }
  io_ = std::make_unique<Io>();
  io_->fd = fd;

  SF_VIRTUAL_IO vio{Io::GetLength, Io::Seek, Io::Read, Io::Write, Io::Tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&vio, SFM_WRITE, &info, io_.get());
  if (file == nullptr) {
    const std::string reason = io_->error != 0 ? SystemReason(0) : sf_strerror(nullptr);
    Discard();
    return messages::CannotCreateWav(final_path, reason);
  }
  // Stays a plain RIFF WAVE file unless the data passes 4 GiB.
  sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  file_ = file;
  buffer_.reserve(kBufferSamples);
  return {};
}

std::string WavWriter::Write(const std::int16_t* samples, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, kBufferSamples - buffer_.size());
    buffer_.insert(buffer_.end(), samples, samples + take);
    samples += take;
    count -= take;
    if (buffer_.size() == kBufferSamples) {
      std::string error = Flush();
      if (!error.empty()) return error;
    }
  }
  return {};
}

std::string WavWriter::Flush() {
  if (buffer_.empty() || file_ == nullptr) return {};
  sf_count_t written = 0;
  const auto count = static_cast<sf_count_t>(buffer_.size());
  if constexpr (std::endian::native == std::endian::little) {
    // The samples already are the file's little-endian bytes.
    written = sf_write_raw(file_, buffer_.data(), count * 2) / 2;
  } else {
    written = sf_write_short(file_, buffer_.data(), count);
  }
  buffer_.clear();
  if (written != count) {
    const std::string message = messages::CannotWriteWav(final_path_, SystemReason(EIO));
    Discard();
    return message;
  }
  return {};
}

std::string WavWriter::Commit() {
  if (file_ == nullptr) return messages::CannotFinishWav(final_path_, "the file is not open");
  std::string error = Flush();
  if (!error.empty()) return error;

  const int close_result = sf_close(file_);
  file_ = nullptr;
  if (close_result != 0 || io_->error != 0) {
    const std::string message = messages::CannotFinishWav(final_path_, SystemReason(EIO));
    Discard();
    return message;
  }
  if (::close(io_->fd) != 0) {
    io_->fd = -1;
    const std::string message = messages::CannotFinishWav(final_path_, SystemReason(errno));
    Discard();
    return message;
  }
  io_->fd = -1;
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    const std::string message =
        messages::CannotFinishWav(final_path_, platform::SystemErrorText(errno));
    Discard();
    return message;
  }
  temp_path_.clear();
  io_.reset();
  return {};
}

void WavWriter::Discard() {
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (io_ != nullptr) {
    if (io_->fd >= 0) ::close(io_->fd);
    io_.reset();
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  buffer_.clear();
}

}  // namespace spinvert::audio
