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
#include <filesystem>
#include <system_error>

#include "audio/messages.h"
#include "audio/resampler.h"
#include "platform/descriptor.h"
#include "platform/platform.h"

namespace spinvert::audio {

std::optional<WavFacts> ReadWavFacts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  sf_close(file);
  return WavFacts{static_cast<std::int64_t>(info.frames), info.samplerate, info.channels};
}

namespace {

// 256 KiB of samples per disk write.
constexpr std::size_t kBufferSamples = 128 * 1024;
constexpr int kCdRate = 44100;

// The final name is cut to this many bytes in the hidden name, so that the
// hidden name stays within the 255 bytes a file system allows.
constexpr std::size_t kPartNameBytes = 200;
constexpr std::string_view kPartSuffix = ".part";

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number as std::to_string writes it: digits without a leading zero.
std::optional<std::int64_t> CanonicalNumber(std::string_view text, std::size_t max_digits) {
  if (!IsDigits(text) || text.size() > max_digits || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool EndsWithWav(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return tail == ".wav";
}

// Reads or writes all `size` bytes at `offset`; 0 or the system's error.
int ReadAllAt(int fd, char* buffer, std::size_t size, off_t offset) {
  while (size > 0) {
    const std::int64_t got = platform::ReadDescriptorAt(fd, offset, buffer, size);
    if (got <= 0) return got < 0 ? errno : EIO;
    buffer += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return 0;
}
int WriteAllAt(int fd, const char* buffer, std::size_t size, off_t offset) {
  while (size > 0) {
    const std::int64_t put = platform::WriteDescriptorAt(fd, offset, buffer, size);
    if (put < 0) return errno;
    buffer += put;
    size -= static_cast<std::size_t>(put);
    offset += put;
  }
  return 0;
}

}  // namespace

std::string PartFileName(std::string_view final_name, std::int64_t pid, unsigned serial) {
  return "." + std::string(final_name.substr(0, kPartNameBytes)) + "." + std::to_string(pid) + "-" +
         std::to_string(serial) + std::string(kPartSuffix);
}

std::optional<std::int64_t> PartFileOwner(std::string_view file_name) {
  if (file_name.size() < 1 + kPartSuffix.size() || file_name.front() != '.' ||
      !file_name.ends_with(kPartSuffix)) {
    return std::nullopt;
  }
  std::string_view rest = file_name.substr(1, file_name.size() - 1 - kPartSuffix.size());
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(0, dot);
  const std::string_view owner = rest.substr(dot + 1);
  const std::size_t dash = owner.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> pid = CanonicalNumber(owner.substr(0, dash), 10);
  const std::optional<std::int64_t> serial = CanonicalNumber(owner.substr(dash + 1), 10);
  if (!pid || *pid <= 0 || *pid > 0x7FFFFFFF || !serial || *serial > 0xFFFFFFFF) {
    return std::nullopt;
  }
  // The final name of a WAV, one cut to the length PartFileName keeps, or a
  // held file's part name (then its own owner counts too).
  if (name.empty()) return std::nullopt;
  if (!EndsWithWav(name) && name.size() != kPartNameBytes && !PartFileOwner(name)) {
    return std::nullopt;
  }
  return pid;
}

int RemoveStalePartFiles(const std::string& folder) {
  platform::FolderResult opened = platform::Folder::Open(folder);
  return opened.ok() ? RemoveStalePartFiles(opened.value()) : 0;
}

int RemoveStalePartFiles(const platform::Folder& folder) {
  int removed = 0;
  for (const std::string& name : folder.EntryNames()) {
    const std::optional<std::int64_t> owner = PartFileOwner(name);
    if (!owner || platform::ProcessExists(*owner)) continue;
    const std::optional<platform::Folder::Entry> entry = folder.Stat(name);
    if (!entry || !entry->regular) continue;
    if (folder.Remove(name).ok()) ++removed;
  }
  return removed;
}

// libsndfile writes through these callbacks so that a failed write keeps
// the system's own error code ("No space left on device"), which the
// library would otherwise fold into a generic text. They keep their own
// position and read and write at it, never at the descriptor's: samples
// written in place by other threads (PlacedWriteAt) go through the same
// descriptor at the same time.
//
// Two modes serve the change to RF64 and the samples written in place:
// `hold` keeps what libsndfile writes in memory instead (its new header),
// and writes into the file range [keep_begin, keep_end) are counted as done
// without touching the bytes (samples that already lie in place on disk).
struct WavWriter::Io {
  int fd = -1;
  int error = 0;
  std::uint64_t pos = 0;
  bool hold = false;
  std::vector<char> held;
  sf_count_t held_at = 0;
  std::uint64_t keep_begin = 0;
  std::uint64_t keep_end = 0;

  static sf_count_t GetLength(void* user) {
    auto* io = static_cast<Io*>(user);
    if (io->hold) return static_cast<sf_count_t>(io->held.size());
    struct stat st {};
    if (::fstat(io->fd, &st) != 0) {
      io->error = errno;
      return -1;
    }
    return st.st_size;
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<Io*>(user);
    if (io->hold) {
      const sf_count_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? io->held_at
                                                   : static_cast<sf_count_t>(io->held.size());
      if (base + offset < 0) return -1;
      io->held_at = base + offset;
      return io->held_at;
    }
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(io->pos);
    if (whence == SEEK_END) base = GetLength(user);
    if (base < 0) return -1;
    if (base + offset < 0) {
      io->error = EINVAL;
      return -1;
    }
    io->pos = static_cast<std::uint64_t>(base + offset);
    return static_cast<sf_count_t>(io->pos);
  }
  static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<Io*>(user);
    if (io->hold) {
      const auto size = static_cast<sf_count_t>(io->held.size());
      const sf_count_t got = std::max<sf_count_t>(0, std::min(count, size - io->held_at));
      if (got > 0) std::memcpy(ptr, io->held.data() + io->held_at, static_cast<std::size_t>(got));
      io->held_at += got;
      return got;
    }
    const std::int64_t got = platform::ReadDescriptorAt(io->fd, static_cast<std::int64_t>(io->pos),
                                                        ptr, static_cast<std::size_t>(count));
    if (got < 0) {
      io->error = errno;
      return 0;
    }
    io->pos += static_cast<std::uint64_t>(got);
    return got;
  }
  static sf_count_t Write(const void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<Io*>(user);
    const auto* bytes = static_cast<const char*>(ptr);
    if (io->hold) {
      const auto end = static_cast<std::size_t>(io->held_at + count);
      if (io->held.size() < end) io->held.resize(end);
      std::memcpy(io->held.data() + io->held_at, bytes, static_cast<std::size_t>(count));
      io->held_at += count;
      return count;
    }
    // Writes that fall in the kept range only move the position.
    sf_count_t done = 0;
    while (done < count) {
      const std::uint64_t at = io->pos;
      auto step = static_cast<std::uint64_t>(count - done);
      const bool keeping = io->keep_end > io->keep_begin;
      if (keeping && at >= io->keep_begin && at < io->keep_end) {
        step = std::min(step, io->keep_end - at);
      } else {
        if (keeping && at < io->keep_begin) step = std::min(step, io->keep_begin - at);
        const std::int64_t put = platform::WriteDescriptorAt(
            io->fd, static_cast<std::int64_t>(at), bytes + done, static_cast<std::size_t>(step));
        if (put <= 0) {
          io->error = put < 0 ? errno : EIO;
          break;
        }
        step = static_cast<std::uint64_t>(put);
      }
      io->pos += step;
      done += static_cast<sf_count_t>(step);
    }
    return done;
  }
  static sf_count_t Tell(void* user) {
    auto* io = static_cast<Io*>(user);
    if (io->hold) return io->held_at;
    return static_cast<sf_count_t>(io->pos);
  }
};

WavWriter::WavWriter(std::uint64_t riff_data_limit) : riff_data_limit_(riff_data_limit) {}
WavWriter::~WavWriter() {
  Discard();
}

void WavWriter::SetTags(const WavTags& tags) {
  tag_chunks_ = RenderWavTagChunks(tags);
}

void WavWriter::SetTags(WavTags&& tags) {
  tag_chunks_.clear();
  tag_chunks_.shrink_to_fit();
  tag_chunks_ = RenderWavTagChunks(std::move(tags));
}

std::uint64_t WavWriter::RiffDataLimit() const {
  const std::uint64_t tags = tag_chunks_.size();
  return riff_data_limit_ > tags ? riff_data_limit_ - tags : 0;
}

int WavWriter::AppendTags() {
  struct stat st {};
  if (::fstat(io_->fd, &st) != 0) return errno;
  auto end = static_cast<std::uint64_t>(st.st_size);
  // "RIFF"/"RF64", its size, "WAVE", and for RF64 the ds64 chunk's head.
  char head[20];
  if (const int error = ReadAllAt(io_->fd, head, sizeof head, 0); error != 0) return error;
  const std::string_view riff(head, 4);
  const bool rf64 = riff == "RF64" && std::string_view(head + 12, 4) == "ds64";
  if (!rf64 && riff != "RIFF") return 0;  // a layout of unknown sizes: left bare
  const std::uint64_t pad = end % 2;
  const std::uint64_t riff_size = end + pad + tag_chunks_.size() - 8;
  if (!rf64 && (data_bytes_ + tag_chunks_.size() > riff_data_limit_ || riff_size > 0xFFFFFFFFu)) {
    return 0;  // a RIFF file that ended just below its limit: no room for the tags
  }
  if (pad != 0) {
    if (const int error = WriteAllAt(io_->fd, "", 1, static_cast<off_t>(end)); error != 0) {
      return error;
    }
    ++end;
  }
  if (const int error = WriteAllAt(io_->fd, reinterpret_cast<const char*>(tag_chunks_.data()),
                                   tag_chunks_.size(), static_cast<off_t>(end));
      error != 0) {
    return error;
  }
  // RIFF: the 32-bit size at byte 4. RF64: that field stays 0xFFFFFFFF and
  // the 64-bit RIFF size opens the ds64 chunk, at byte 20 (EBU Tech 3306).
  char size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<char>(riff_size >> (8 * i));
  return rf64 ? WriteAllAt(io_->fd, size, 8, 20) : WriteAllAt(io_->fd, size, 4, 4);
}

int WavWriter::SystemCode(int fallback_errno) const {
  return io_ != nullptr && io_->error != 0 ? io_->error : fallback_errno;
}

platform::Status WavWriter::FailCreate(int code, const std::string& reason) const {
  return {code, messages::CannotCreateWav(final_path_, reason)};
}

platform::Status WavWriter::FailWrite(int code) {
  platform::Status failed(code,
                          messages::CannotWriteWav(final_path_, platform::SystemErrorText(code)));
  Discard();
  return failed;
}

platform::Status WavWriter::FailFinish(int code) {
  platform::Status failed(code,
                          messages::CannotFinishWav(final_path_, platform::SystemErrorText(code)));
  Discard();
  return failed;
}

platform::Status WavWriter::Create(const std::string& final_path, int rate, int channels,
                                   Format format, std::shared_ptr<const platform::Folder> folder) {
  Discard();
  final_path_ = final_path;
  rate_ = rate;
  channels_ = channels;
  file_rate_ = rate;
  file_channels_ = channels;
  if (format == Format::kCdAudio) {
    file_rate_ = kCdRate;
    file_channels_ = 2;
    if (rate != kCdRate) {
      resampler_ = std::make_unique<Resampler>(rate, kCdRate, channels);
      if (!resampler_->error().empty()) {
        const std::string reason = resampler_->error();
        resampler_.reset();
        return FailCreate(0, reason);
      }
    }
    channels = file_channels_;
    rate = file_rate_;
  }
  data_bytes_ = 0;
  container_ = Container::kRiff;
  placed_ = false;

  const std::string_view name = platform::FileNamePart(final_path);
  if (folder == nullptr) {
    platform::FolderResult opened =
        platform::Folder::Open(std::string(platform::FolderPart(final_path)));
    if (!opened.ok()) {
      return FailCreate(opened.status().code(), platform::SystemErrorText(opened.status().code()));
    }
    folder = std::make_shared<const platform::Folder>(opened.take());
  }
  // A folder of the final name would only make the rename fail at the end.
  if (const auto there = folder->Stat(name); there && there->folder) {
    return FailCreate(EISDIR, platform::SystemErrorText(EISDIR));
  }

  // A hidden name in the same folder, so the final rename stays on one file
  // system and replaces an older file in one step. It is made new, so a
  // link of that name is never followed.
  static std::atomic<unsigned> counter{0};
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_name_ = PartFileName(name, platform::CurrentProcessId(), counter++);
    fd = folder->CreateDescriptor(temp_name_, &error);
    if (fd < 0 && error != EEXIST) break;
  }
  if (fd < 0) {
    temp_name_.clear();
    return FailCreate(error, platform::SystemErrorText(error));
  }
  folder_ = std::move(folder);
  temp_path_ = folder_->PathOf(temp_name_);
  io_ = std::make_unique<Io>();
  io_->fd = fd;

  SF_VIRTUAL_IO vio{Io::GetLength, Io::Seek, Io::Read, Io::Write, Io::Tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&vio, SFM_WRITE, &info, io_.get());
  if (file == nullptr) {
    const int code = SystemCode(0);
    const std::string reason = code != 0 ? platform::SystemErrorText(code) : sf_strerror(nullptr);
    Discard();
    return FailCreate(code, reason);
  }
  file_ = file;
  data_offset_ = io_->pos;
  buffer_.reserve(kBufferSamples);
  return {};
}

void WavWriter::Convert(const std::int16_t* samples, std::size_t count) {
  converted_.clear();
  const std::int16_t* mono = samples;
  std::size_t frames = count / static_cast<std::size_t>(std::max(channels_, 1));
  if (resampler_) {
    if (count == 0) {
      resampler_->Finish(converted_);
    } else {
      resampler_->Process(samples, frames, converted_);
    }
    if (channels_ == 2) return;
    frames = converted_.size();
    mono = converted_.data();
  } else if (channels_ == 2) {
    converted_.assign(samples, samples + count);
    return;
  }
  // Mono: every sample to both channels.
  std::vector<std::int16_t> stereo(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  converted_.swap(stereo);
}

platform::Status WavWriter::Write(const std::int16_t* samples, std::size_t count) {
  if (file_rate_ == rate_ && file_channels_ == channels_) return Append(samples, count);
  if (count == 0) return {};
  Convert(samples, count);
  if (resampler_ && !resampler_->error().empty()) {
    return {0, messages::CannotWriteWav(final_path_, resampler_->error())};
  }
  return Append(converted_.data(), converted_.size());
}

platform::Status WavWriter::Append(const std::int16_t* samples, std::size_t count) {
  while (count > 0) {
    const std::size_t take = std::min(count, kBufferSamples - buffer_.size());
    buffer_.insert(buffer_.end(), samples, samples + take);
    samples += take;
    count -= take;
    if (buffer_.size() == kBufferSamples) {
      if (platform::Status flushed = Flush(); !flushed.ok()) return flushed;
    }
  }
  return {};
}

platform::Status WavWriter::Flush() {
  if (buffer_.empty() || file_ == nullptr) return {};
  sf_count_t written = 0;
  const auto count = static_cast<sf_count_t>(buffer_.size());
  if (container_ == Container::kRiff &&
      data_bytes_ + static_cast<std::uint64_t>(count) * 2 > RiffDataLimit()) {
    if (platform::Status converted = ConvertToRf64(); !converted.ok()) return converted;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The samples already are the file's little-endian bytes.
    written = sf_write_raw(file_, buffer_.data(), count * 2) / 2;
  } else {
    written = sf_write_short(file_, buffer_.data(), count);
  }
  buffer_.clear();
  if (written != count) return FailWrite(SystemCode(EIO));
  data_bytes_ += static_cast<std::uint64_t>(count) * 2;
  return {};
}

platform::Status WavWriter::ConvertToRf64() {
  auto fail = [this](int fallback_errno) { return FailWrite(SystemCode(fallback_errno)); };
  // The RIFF header libsndfile leaves behind is replaced below.
  sf_close(file_);
  file_ = nullptr;
  if (io_->error != 0) return fail(EIO);

  // libsndfile writes its RF64 header into memory first, to learn its size.
  io_->hold = true;
  io_->held.clear();
  io_->held_at = 0;
  SF_VIRTUAL_IO vio{Io::GetLength, Io::Seek, Io::Read, Io::Write, Io::Tell};
  SF_INFO info{};
  info.samplerate = file_rate_;
  info.channels = file_channels_;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&vio, SFM_WRITE, &info, io_.get());
  io_->hold = false;
  if (file == nullptr) return fail(EIO);
  const auto header_size = static_cast<std::uint64_t>(io_->held_at);

  // Move the samples up behind the larger header, last block first so that
  // no block is overwritten before it is copied.
  std::vector<char> block(std::size_t{4} << 20);
  for (std::uint64_t left = data_bytes_; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    left -= size;
    int error = ReadAllAt(io_->fd, block.data(), size, static_cast<off_t>(data_offset_ + left));
    if (error == 0) {
      error = WriteAllAt(io_->fd, block.data(), size, static_cast<off_t>(header_size + left));
    }
    if (error != 0) {
      sf_close(file);
      io_->error = error;
      return fail(error);
    }
  }
  if (const int error = WriteAllAt(io_->fd, io_->held.data(), io_->held.size(), 0); error != 0) {
    sf_close(file);
    io_->error = error;
    return fail(error);
  }
  io_->held = {};
  data_offset_ = header_size;

  // libsndfile counts the samples already in place as its own. (It may
  // rewrite its header on the first write; that goes to disk as usual.)
  io_->pos = header_size;
  file_ = file;
  container_ = Container::kRf64;
  return CountInPlace(data_bytes_) ? platform::Status() : fail(EIO);
}

bool WavWriter::CountInPlace(std::uint64_t bytes) {
  // libsndfile "writes" them over the kept range, which only moves the
  // position.
  io_->keep_begin = io_->pos;
  io_->keep_end = io_->pos + bytes;
  const std::vector<char> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1u << 20)));
  bool counted = true;
  for (std::uint64_t left = bytes; left > 0 && counted;) {
    const auto size = static_cast<sf_count_t>(std::min<std::uint64_t>(left, zeros.size()));
    counted = sf_write_raw(file_, zeros.data(), size) == size;
    left -= static_cast<std::uint64_t>(size);
  }
  counted = counted && io_->pos == io_->keep_end;
  io_->keep_begin = io_->keep_end = 0;
  return counted;
}

std::optional<PlacedSamples> WavWriter::PlaceAhead() {
  if (file_ == nullptr || resampler_ || file_rate_ != rate_ || file_channels_ != channels_ ||
      container_ != Container::kRiff) {
    return std::nullopt;
  }
  const std::uint64_t written = data_bytes_ + buffer_.size() * 2;
  const std::uint64_t limit = RiffDataLimit();
  placed_ = true;
  return PlacedSamples{io_->fd, data_offset_ + written, limit > written ? limit - written : 0};
}

platform::Status WavWriter::TakePlaced(std::uint64_t bytes) {
  if (file_ == nullptr)
    return {EBADF, messages::CannotWriteWav(final_path_, "the file is not open")};
  if (platform::Status flushed = Flush(); !flushed.ok()) return flushed;
  if (container_ != Container::kRiff || data_bytes_ + bytes > RiffDataLimit()) {
    return FailWrite(EFBIG);
  }
  if (!CountInPlace(bytes)) return FailWrite(SystemCode(EIO));
  data_bytes_ += bytes;
  return {};
}

platform::Status WavWriter::Commit() {
  if (file_ == nullptr)
    return {EBADF, messages::CannotFinishWav(final_path_, "the file is not open")};
  if (resampler_) {
    // The resampler's tail, to the exact length.
    Convert(nullptr, 0);
    resampler_.reset();
    if (platform::Status appended = Append(converted_.data(), converted_.size()); !appended.ok()) {
      return appended;
    }
  }
  if (platform::Status flushed = Flush(); !flushed.ok()) return flushed;
  // Samples written in place that were never taken lie past the data.
  if (placed_) {
    const auto end = static_cast<std::int64_t>(data_offset_ + data_bytes_);
    if (platform::TruncateDescriptor(io_->fd, end) != 0) return FailFinish(errno);
  }

  const int close_result = sf_close(file_);
  file_ = nullptr;
  if (close_result != 0 || io_->error != 0) return FailFinish(SystemCode(EIO));
  if (!tag_chunks_.empty()) {
    if (const int error = AppendTags(); error != 0) return FailFinish(error);
  }
  if (::close(io_->fd) != 0) {
    const int error = errno;
    io_->fd = -1;
    return FailFinish(error);
  }
  io_->fd = -1;
  if (const platform::Status renamed =
          folder_->Rename(temp_name_, platform::FileNamePart(final_path_), true);
      !renamed.ok()) {
    return FailFinish(renamed.code());
  }
  temp_path_.clear();
  temp_name_.clear();
  io_.reset();
  return {};
}

WavFacts WavWriter::facts() const {
  WavFacts facts;
  facts.rate = file_rate_;
  facts.channels = file_channels_;
  if (file_channels_ > 0) {
    facts.frames =
        static_cast<std::int64_t>(data_bytes_ / (2u * static_cast<unsigned>(file_channels_)));
  }
  return facts;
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
  if (!temp_name_.empty() && folder_ != nullptr) {
    (void)folder_->Remove(temp_name_);  // nothing more to do when it fails
  }
  temp_path_.clear();
  temp_name_.clear();
  buffer_.clear();
  resampler_.reset();
  converted_.clear();
  converted_.shrink_to_fit();
}

}  // namespace spinvert::audio
