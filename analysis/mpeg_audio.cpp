#include "analysis/mpeg_audio.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_header.h"
#include "analysis/text_encoding.h"
#include "analysis/xing.h"
#include "platform/platform.h"

namespace spinvert {

namespace {

TMPEGAudio::ErrorCallbackFn& DefaultErrorCallback() {
  static TMPEGAudio::ErrorCallbackFn callback;
  return callback;
}

std::function<bool()>& PumpHook() {
  static std::function<bool()> hook;
  return hook;
}

TMPEGAudio::FormatterFn& Formatter() {
  static TMPEGAudio::FormatterFn formatter = nullptr;
  return formatter;
}

constexpr std::int64_t kPumpInterval = 300;

// Reads a file through a buffer while keeping the position rules of a
// plain sequential reader: Seek moves the position, Read takes exactly
// `size` bytes (fewer is a failure), Next takes one byte. A read at a new
// place fetches a small block, since a scan mostly looks at a few bytes at
// the start, one frame on and at the end; reading on sequentially doubles
// the block, so a long search costs few system calls. No read reaches past
// the size taken at the open. The first block of the file and the block
// read last stay at hand (Held), for the tag reader after the scan.
class BufferedReader {
 public:
  BufferedReader(platform::File& file, std::int64_t size)
      : file_(file),
        size_(size),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kMaxBlock)) {}

  std::int64_t position() const { return position_; }
  bool AtEnd() const { return position_ >= size_; }
  void Seek(std::int64_t position) { position_ = position; }

  // How many bytes from the position on are zeros of a hole of a sparse
  // file (up to the size the scan took at the open), known without reading
  // them. Asked only where the next byte would need a read anyway, so a
  // file without holes costs one more system call per block.
  std::int64_t HoleAhead() {
    if (Buffered() || AtEnd()) return 0;
    const std::int64_t data = std::min(file_.NextDataAt(position_), size_);
    return std::max<std::int64_t>(data - position_, 0);
  }
  // Moves on over bytes HoleAhead counted.
  void Skip(std::int64_t count) { position_ += count; }

  bool Read(std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (!Next(out[i])) return false;
    }
    return true;
  }

  bool Next(std::uint8_t& byte) {
    if (!Buffered()) {
      if (!Fill()) return false;
    }
    byte = buffer_[static_cast<std::size_t>(position_ - start_)];
    ++position_;
    return true;
  }

  // Makes sure the last `count` bytes of the file are buffered, reading a
  // small block that ends at the end of the file when they are not: the
  // tags at the end (ID3v1, an APE tag before it) then come with one read.
  void BufferEnd(std::int64_t count) {
    const std::int64_t from = std::max<std::int64_t>(size_ - count, 0);
    if (from >= start_ && size_ <= start_ + length_) return;
    const std::int64_t keep = position_;
    position_ = std::max<std::int64_t>(size_ - static_cast<std::int64_t>(kFirstBlock), 0);
    length_ = 0;  // not a sequential read
    Fill();
    position_ = keep;
  }

  // The bytes read at the start of the file and the block read last (one
  // range when they are the same), valid until the next read.
  std::vector<HeldBytes> Held() const {
    std::vector<HeldBytes> held;
    if (!head_.empty()) held.push_back({0, head_});
    if (length_ > 0 && start_ != 0) {
      held.push_back({start_, {buffer_.get(), static_cast<std::size_t>(length_)}});
    }
    return held;
  }

 private:
  bool Buffered() const { return position_ >= start_ && position_ < start_ + length_; }

  bool Fill() {
    const bool sequential = length_ > 0 && position_ == start_ + length_;
    block_ = sequential ? std::min(block_ * 2, kMaxBlock) : kFirstBlock;
    start_ = position_;
    length_ = 0;
    if (position_ >= size_) return false;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(block_), size_ - position_));
    length_ = std::max<std::int64_t>(file_.ReadAt(position_, buffer_.get(), wanted), 0);
    if (start_ == 0 && head_.empty()) head_.assign(buffer_.get(), buffer_.get() + length_);
    return length_ > 0;
  }

  static constexpr std::size_t kFirstBlock = 4 * 1024;
  static constexpr std::size_t kMaxBlock = 64 * 1024;
  platform::File& file_;
  std::int64_t size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t position_ = 0;
  std::size_t block_ = kFirstBlock;
  std::int64_t start_ = 0;
  std::int64_t length_ = 0;
  std::vector<std::uint8_t> head_;  // the first block read at offset 0
};

// Days from 30 December 1899 to the given civil date (proleptic Gregorian).
std::int64_t DaysSince1899(int year, int month, int day) {
  // Howard Hinnant's days_from_civil, shifted to the 1899-12-30 epoch.
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t daysFrom1970 = std::int64_t{era} * 146097 + doe - 719468;
  return daysFrom1970 + 25569;
}

// A file name (UTF-8, perhaps not well-formed) as ISO-8859-1 text for the
// record's title: a character it cannot hold, or a byte that is not UTF-8,
// becomes "?".
std::string NameAsLatin1(std::string_view name) {
  return Utf8ToLatin1(ToValidUtf8(name));
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// One run of ScanFile over an open file: the frame search with its
// confirming read, then the Xing and tag steps.
class TMPEGAudio::Scan {
 public:
  Scan(TMPEGAudio& owner, platform::File& file, std::int64_t size)
      : a_(owner), info_(owner.Info), reader_(file, size), size_(size) {}

  // Result of the search: 0 confirmed, -1 none; `io_failed` tells a read
  // failure apart, which ends the attempt without refreshing FormattedText.
  int Run(bool& io_failed) {
    const std::int64_t audio_start = SkipId3v2();
    int result = Search(audio_start);
    if (result != 0 && audio_start > 0 && !confirmed_ && !abandoned_) {
      // No pair behind the tags: their sizes may be damaged, so search the
      // whole file as a plain one. A pair that was confirmed stands, even
      // when a later read (Xing header, ID3v1 tag) came up short.
      a_.ResetData();
      RestoreFacts();
      a_.FirstFrameOffset = 0;
      ioFailed_ = false;
      result = Search(0);
    }
    io_failed = ioFailed_;
    return result;
  }

  // True when the pump asked the scan to end.
  bool abandoned() const { return abandoned_; }

  void RestoreFacts() {
    info_.FileName = fileName_;
    info_.FileDate = fileDate_;
    info_.FileLength = size_;
  }

  // What the scan read at the start of the file and last, for the tags.
  std::vector<HeldBytes> Held() const { return reader_.Held(); }

  void SetFacts(std::string fileName, std::int32_t fileDate) {
    fileName_ = std::move(fileName);
    fileDate_ = fileDate;
  }

 private:
  // Offset after the ID3v2 tags at the start of the file, however many
  // follow each other directly; 0 when there is none. Each tag is at least
  // its 10-byte header, so the loop ends.
  std::int64_t SkipId3v2() {
    std::int64_t start = 0;
    for (;;) {
      std::array<std::uint8_t, kId3v2HeaderSize> header{};
      reader_.Seek(start);
      if (!reader_.Read(header.data(), header.size())) break;
      const std::int64_t tag_size = Id3v2TagSize(header);
      if (tag_size == 0 || start + tag_size + 4 > size_) break;
      start += tag_size;
    }
    return start;
  }

  int Fail() {
    ioFailed_ = true;
    return -1;
  }

  // The shell's pump asked the scan to end: it stops where it is, as a
  // failed read would, and the caller drops what it found.
  int Abandon() {
    abandoned_ = true;
    return Fail();
  }

  bool PastLimit() const { return a_.SearchLimit != 0 && reader_.position() > a_.SearchLimit; }

  int Search(std::int64_t from) {
    std::array<std::uint8_t, 4> window{};
    reader_.Seek(from);
    if (!reader_.Read(window.data(), window.size())) return Fail();
    int result = -1;
    for (;;) {
      std::uint32_t word = ReadBigEndian32(window);
      while (!DecodeHeader(word, info_)) {
        if (reader_.AtEnd() || PastLimit()) break;
        if (word == 0 && SkipHole()) {
          if (abandoned_) return -1;
          continue;
        }
        std::uint8_t next = 0;
        if (!reader_.Next(next)) return Fail();
        word = (word << 8) | next;
        if (a_.Pump && reader_.position() % kPumpInterval == 0 && !TMPEGAudio::PumpMessages()) {
          return Abandon();
        }
      }
      a_.FirstFrameOffset = reader_.position() - 4;
      const std::int64_t room =
          size_ - a_.FirstFrameOffset - info_.FrameLength + 2 * std::int64_t{info_.ErrorProt};
      if (a_.IsValid() && room > 0) {
        reader_.Seek(a_.FirstFrameOffset + info_.FrameLength);
        std::array<std::uint8_t, 4> second{};
        if (!reader_.Read(second.data(), second.size())) return Fail();
        if (DecodeHeader(ReadBigEndian32(second), info_)) {
          return Confirmed();
        }
        a_.ResetData();
        RestoreFacts();
        reader_.Seek(a_.FirstFrameOffset + 1);
      } else {
        a_.ResetData();
        RestoreFacts();
        a_.FirstFrameOffset = size_ + 1;
      }
      result = -1;
      if (a_.IsValid() || reader_.AtEnd() || PastLimit()) return result;
      if (!reader_.Read(window.data(), window.size())) return Fail();
    }
  }

  // Passes over the hole of a sparse file that follows the search's
  // window, as reading it byte by byte would with a window of zeros: no
  // zero word is a header, so the window stays 0 and the search goes on
  // where the data starts, or stops where it would have, at the end of the
  // file or one byte past SearchLimit. The pump runs once for the hole
  // when the bytes it spans reach a pump point. False when no hole follows.
  bool SkipHole() {
    std::int64_t zeros = reader_.HoleAhead();
    if (a_.SearchLimit != 0) zeros = std::min(zeros, a_.SearchLimit + 1 - reader_.position());
    if (zeros <= 0) return false;
    const std::int64_t from = reader_.position();
    reader_.Skip(zeros);
    if (a_.Pump && from / kPumpInterval != reader_.position() / kPumpInterval &&
        !TMPEGAudio::PumpMessages()) {
      Abandon();
    }
    return true;
  }

  // The pair is confirmed: read the Xing header and the ID3v1 tag, and
  // compute the play time.
  int Confirmed() {
    confirmed_ = true;
    const std::int32_t frameBitRate = info_.BitRate;
    bool xing_duration = false;

    reader_.Seek(a_.FirstFrameOffset + XingOffset(info_.Version, info_.Mode));
    std::array<std::uint8_t, 4 + 116> xing_bytes{};
    if (!reader_.Read(xing_bytes.data(), 4)) return Fail();
    if (IsXingTag(std::span(xing_bytes).first<4>())) {
      info_.BitRate = -1;
      if (!reader_.Read(xing_bytes.data() + 4, xing_bytes.size() - 4)) return Fail();
      const auto xing = ParseXing(xing_bytes);
      // A header without a frame count is legal; the play time is then the
      // constant-bit-rate estimate below.
      if (xing && xing->frames != 0) {
        info_.Duration = XingDuration(info_.Version, info_.Layer, info_.SampleRate, xing->frames);
        info_.FrameLength = static_cast<std::uint16_t>(std::min<std::int64_t>(
            info_.FileLength / xing->frames, std::numeric_limits<std::uint16_t>::max()));
        xing_duration = true;
      }
    }

    bool has_id3v1 = false;
    if (info_.FileLength > static_cast<std::int64_t>(kTagBlockSize)) {
      reader_.BufferEnd(kTagBlockSize);
      reader_.Seek(info_.FileLength - static_cast<std::int64_t>(kTagBlockSize));
      TagBlock block{};
      if (!reader_.Read(block.data(), block.size())) return Fail();
      if (IsTagBlock(block)) {
        ReadTagBlock(block, info_);
        has_id3v1 = true;
      } else {
        // The title of an untagged song is its file name, in the tag's
        // ISO-8859-1 like any title.
        info_.Title = NameAsLatin1(platform::FileNamePart(info_.FileName));
      }
    }

    if (!xing_duration) {
      // The constant-bit-rate play time counts the audio bytes only: not the
      // data in front of the first frame, not the ID3v1 tag.
      const std::int64_t audio_bytes = info_.FileLength - a_.FirstFrameOffset -
                                       (has_id3v1 ? static_cast<std::int64_t>(kTagBlockSize) : 0);
      info_.Duration = ConstantBitRateDuration(audio_bytes, frameBitRate);
    }
    return 0;
  }

  TMPEGAudio& a_;
  AudioFileInfo& info_;
  BufferedReader reader_;
  std::int64_t size_;
  std::string fileName_;
  std::int32_t fileDate_ = 0;
  bool ioFailed_ = false;
  bool abandoned_ = false;  // the pump asked the scan to end
  bool confirmed_ = false;  // a frame pair was confirmed behind the ID3v2 tags
};

void TMPEGAudio::SetDefaultErrorCallback(ErrorCallbackFn callback) {
  DefaultErrorCallback() = std::move(callback);
}

void TMPEGAudio::SetPumpMessages(std::function<bool()> hook) {
  PumpHook() = std::move(hook);
}

bool TMPEGAudio::PumpMessages() {
  return !PumpHook() || PumpHook()();
}

void TMPEGAudio::SetFormatter(FormatterFn formatter) {
  Formatter() = formatter;
}

TMPEGAudio::TMPEGAudio() : ErrorCallback(DefaultErrorCallback()) {}

void TMPEGAudio::SetFileName(std::string_view path) {
  if (scanning_) return;
  Info.FileName = std::string(path);
  if (AutoLoad) ScanFile();
}

int TMPEGAudio::ScanFile() {
  if (scanning_) return -1;
  scanning_ = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{scanning_};

  const std::string name = Info.FileName;
  ResetData();
  FileModified.reset();
  Info.FileName = platform::FullPath(name);

  for (;;) {
    int result = -1;
    platform::File file;
    const int open_error = file.Open(Info.FileName, platform::File::Mode::kRead);
    if (open_error == ENOENT || open_error == ENOTDIR || open_error == EISDIR) {
      // No file there (a folder does not count).
      Info.Title = "[not found: " + NameAsLatin1(platform::FileNamePart(Info.FileName)) + "]";
      if (ReadTagsInScan) SetTags({});
    } else if (open_error != 0) {
      result = open_error;
      if (ReadTagsInScan) SetTags({});
    } else if (const platform::File::Facts& facts = file.facts(); facts.size <= 5) {
      FileModified = facts.modified;
      if (ReadTagsInScan) SetTags(ReadSongTags(file, facts.size, {}));
      result = 0;
    } else {
      Info.FileDate = facts.date_stamp;
      Info.VolumeLabel = platform::VolumeLabelOfDevice(facts.device);
      Info.FileLength = facts.size;
      FileModified = facts.modified;
      FirstFrameOffset = 0;
      Scan scan(*this, file, facts.size);
      scan.SetFacts(Info.FileName, Info.FileDate);
      bool io_failed = false;
      result = scan.Run(io_failed);
      // Before FormatText, whose template may ask for them.
      if (ReadTagsInScan) SetTags(ReadSongTags(file, facts.size, scan.Held()));
      file.Close();
      // Abandoned for the shell (its window closes): no box, no retry.
      if (scan.abandoned()) return -1;
      if (!io_failed) FormatText();
    }
    if (ErrorCallback && result != 0) result = ErrorCallback(Info);
    if (result != kAnswerRetry) return result;
  }
}

void TMPEGAudio::ResetData() {
  tags_.reset();
  Info.TagHeader = "BAD";
  Info.Title = "[notag]";
  Info.Artist = "[notag]";
  Info.Album = "[notag]";
  Info.Year = "    ";
  Info.Comment = "[notag]";
  Info.Genre = kNoGenre;
  Info.Track = 0;
  Info.Duration = 0;
  Info.FileLength = 0;
  Info.Version = 0;
  Info.Layer = 0;
  Info.SampleRate = 0;
  Info.BitRate = 0;
  Info.Mode = 0;
  Info.Copyright = 0;
  Info.Original = 0;
  Info.ErrorProt = 0;
  Info.Padding = 0;
  Info.FrameLength = 0;
  Info.FileName.clear();
  Info.FileDate = 0;
  Info.VolumeLabel = "";
  FormatText();
}

bool TMPEGAudio::IsValid() const {
  return spinvert::IsValid(Info);
}

void TMPEGAudio::FormatText() {
  FormattedText = Formatter() != nullptr ? Formatter()(FormatTemplate, this) : std::string();
}

std::string TMPEGAudio::ShortFileName() const {
  return platform::ShortPathName(Info.FileName)
      .value_or("Error converting long filename to short.");
}

double TMPEGAudio::FileDateTime() const {
  if (Info.FileDate == 0 || Info.FileDate == -1) return 0;
  const auto stamp = static_cast<std::uint32_t>(Info.FileDate);
  const int year = static_cast<int>(stamp >> 25) + 1980;
  const int month = static_cast<int>((stamp >> 21) & 15u);
  const int day = static_cast<int>((stamp >> 16) & 31u);
  const int hour = static_cast<int>((stamp >> 11) & 31u);
  const int minute = static_cast<int>((stamp >> 5) & 63u);
  const int second = static_cast<int>(stamp & 31u) * 2;
  static constexpr std::array<int, 12> kDaysInMonth{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return 0;
  const int month_days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > month_days) return 0;
  return static_cast<double>(DaysSince1899(year, month, day)) +
         (hour * 3600 + minute * 60 + second) / 86400.0;
}

std::string_view TMPEGAudio::ModeText() const {
  return spinvert::ModeText(Info.Mode);
}
std::string_view TMPEGAudio::LayerText() const {
  return spinvert::LayerText(Info.Layer);
}
std::string_view TMPEGAudio::VersionText() const {
  return spinvert::VersionText(Info.Version);
}
std::string_view TMPEGAudio::StereoText() const {
  return spinvert::StereoText(Info.Mode);
}

std::string_view TMPEGAudio::CopyrightText(std::string_view yes, std::string_view no) const {
  return Info.Copyright == 1 ? yes : no;
}
std::string_view TMPEGAudio::OriginalText(std::string_view yes, std::string_view no) const {
  return Info.Original == 1 ? yes : no;
}
std::string_view TMPEGAudio::ErrorProtText(std::string_view yes, std::string_view no) const {
  return Info.ErrorProt == 1 ? yes : no;
}

const SongTags& TMPEGAudio::Tags() const {
  if (!tags_ || tags_path_ != Info.FileName) {
    tags_ = Info.FileName.empty() ? SongTags() : ReadSongTags(Info.FileName);
    tags_path_ = Info.FileName;
  }
  return *tags_;
}

void TMPEGAudio::SetTags(SongTags tags) {
  tags_ = std::move(tags);
  tags_path_ = Info.FileName;
}

void TMPEGAudio::LoadTagsOnly(std::string_view path, SongTags tags) {
  if (scanning_) return;
  ResetData();
  Info.FileName = platform::FullPath(std::string(path));
  platform::File file;
  if (file.Open(Info.FileName, platform::File::Mode::kRead) == 0) {
    const std::int64_t size = file.facts().size;
    TagBlock block{};
    if (size > static_cast<std::int64_t>(kTagBlockSize) &&
        file.ReadAt(size - static_cast<std::int64_t>(kTagBlockSize), block.data(), block.size()) ==
            static_cast<std::int64_t>(block.size()) &&
        IsTagBlock(block)) {
      ReadTagBlock(block, Info);
    }
    (void)file.Close();
  }
  SetTags(std::move(tags));
}

bool TMPEGAudio::HasTag() const {
  return Info.TagHeader == "TAG";
}

std::string TMPEGAudio::GetTitle() const {
  if (HasTag() || DefaultTitle.empty()) return Info.Title.str();
  return DefaultTitle.substr(0, 30);
}

std::string TMPEGAudio::GetArtist() const {
  if (HasTag() || DefaultArtist.empty()) return Info.Artist.str();
  return DefaultArtist.substr(0, 30);
}

void TMPEGAudio::SetTitle(std::string_view text) {
  Info.Title = text;
  FormatText();
}
void TMPEGAudio::SetArtist(std::string_view text) {
  Info.Artist = text;
  FormatText();
}
void TMPEGAudio::SetAlbum(std::string_view text) {
  Info.Album = text;
  FormatText();
}
void TMPEGAudio::SetYear(std::string_view text) {
  Info.Year = text;
  FormatText();
}
void TMPEGAudio::SetComment(std::string_view text) {
  Info.Comment = text;
  FormatText();
}
void TMPEGAudio::SetGenre(std::uint8_t code) {
  Info.Genre = code;
  FormatText();
}

std::string_view TMPEGAudio::GenreText() const {
  return spinvert::GenreText(Info.Genre);
}

namespace {

[[noreturn]] void ThrowIo(int code) {
  throw IoError(code, platform::IoErrorText(code));
}

// Whether the file open in `file` of `size` bytes ends in an ID3v1 tag.
bool EndsInTag(platform::File& file, std::int64_t size) {
  if (size <= static_cast<std::int64_t>(kTagBlockSize)) return false;
  TagBlock block{};
  const std::int64_t got =
      file.ReadAt(size - static_cast<std::int64_t>(kTagBlockSize), block.data(), block.size());
  if (got < 0) ThrowIo(file.error());
  if (got != static_cast<std::int64_t>(block.size())) ThrowIo(EIO);
  return IsTagBlock(block);
}

}  // namespace

int TMPEGAudio::SaveTag() {
  if (!platform::FileExists(Info.FileName)) return -1;
  const TagBlock block = BuildTagBlock(Info);

  // Replacing the old block and appending the new one happen in one open,
  // so a failure leaves the file as it was: an old tag is overwritten in
  // place (same size), an appended block is cut off again when its write
  // fails.
  platform::File file;
  const int status = file.Open(Info.FileName, platform::File::Mode::kReadWrite);
  if (status == 0) {
    const std::int64_t size = file.Size();
    if (size < 0) ThrowIo(file.error());
    const bool replace = EndsInTag(file, size);
    const std::int64_t at = replace ? size - static_cast<std::int64_t>(kTagBlockSize) : size;
    if (const int error = file.WriteAt(at, block.data(), block.size()); error != 0) {
      if (!replace) file.Truncate(size);
      ThrowIo(error);
    }
    if (const int error = file.Close(); error != 0) ThrowIo(error);
  }
  ScanFile();
  return status;
}

int TMPEGAudio::DeleteTag() {
  if (!platform::FileExists(Info.FileName)) return -1;
  platform::File file;
  const int status = file.Open(Info.FileName, platform::File::Mode::kReadWrite);
  if (status == 0) {
    const std::int64_t size = file.Size();
    if (size < 0) ThrowIo(file.error());
    if (EndsInTag(file, size)) {
      if (const int error = file.Truncate(size - static_cast<std::int64_t>(kTagBlockSize));
          error != 0) {
        ThrowIo(error);
      }
    }
    if (const int error = file.Close(); error != 0) ThrowIo(error);
  }
  ScanFile();
  return status;
}

}  // namespace spinvert
