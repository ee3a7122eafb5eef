// The input as the decoder reads it, read from the disk once.
//
// FindSongRegion measures the tags around a song without reading them:
// any number of ID3v2 tags in a row at the start (by their stated sizes,
// padding included), and at the end ID3v1, Lyrics3 (v1 and v2), APE (via
// TagLib's footer) and appended ID3v2 tags with a footer, in any order.
// Tags are never audio and never damage: the decoder sees only the region
// between them.
//
// InputReader hands the region to the decoder front to back through one
// buffer, so libmpg123's byte-by-byte resync costs no system call per byte
// and every byte comes off the disk about once. It never seeks: libmpg123
// looks ahead and back only within its own seek buffer, which it fills
// through Read in blocks and for which a short count means the end, so
// Read fills each request unless the region ends or reading fails. Stretches of zero bytes of
// kZeroStretch or more hold no frames (the longest frame is under 3 KB) and
// are left out, holes of sparse files without reading them (SEEK_DATA);
// shorter ones are passed on. `should_abort` is asked before each piece is
// read from the disk; a true answer fails the read with EINTR, which ends
// whatever libmpg123 was doing.
//
// Offsets named "position" are in the bytes the decoder sees (the region
// less the stretches left out); ReadBack maps them to the file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace spinvert::audio {

// Zero stretches of at least this many bytes are left out.
inline constexpr std::int64_t kZeroStretch = 64 * 1024;

struct SongRegion {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  bool operator==(const SongRegion&) const = default;
};

// Reads up to out.size() bytes at `offset`; the count read, or -1.
using ReadAtFunction =
    std::function<std::int64_t(std::int64_t offset, std::span<std::uint8_t> out)>;

// The part of a file of `size` bytes that lies between its tags.
SongRegion FindSongRegion(std::int64_t size, const ReadAtFunction& read_at);

class InputReader {
 public:
  InputReader(int fd, SongRegion region, std::function<bool()> should_abort);

  // Copies the next bytes the decoder sees into `out`: the count, 0 at the
  // end, or -1 with errno set (EINTR when aborted).
  std::int64_t Read(std::span<std::uint8_t> out);

  // Bytes handed out so far.
  std::int64_t position() const { return position_; }
  // The bytes the decoder would see in all: exact once everything was read,
  // else counting the unread rest in full.
  std::int64_t expected_size() const {
    return position_ + pending_zeros_ + (region_.end - file_pos_);
  }
  // Everything was handed out.
  bool at_end() const { return pending_zeros_ == 0 && file_pos_ >= region_.end; }
  // Zero bytes at the start of the region that were handed out.
  std::int64_t leading_zeros() const { return leading_zeros_; }
  std::int64_t zero_bytes() const { return zero_bytes_; }
  std::int64_t zero_places() const { return zero_places_; }
  // Bytes read from the disk.
  std::int64_t bytes_read() const { return bytes_read_; }
  // How far through the region's file bytes the decoder's `position` lies,
  // 0 to 1 (the decoder reads ahead of the frame it decodes).
  double ProgressAt(std::int64_t position) const;

  // Up to `count` bytes from `position` on, read again from the file; fewer
  // where a left-out stretch or the end comes first.
  std::vector<std::uint8_t> ReadBack(std::int64_t position, std::size_t count) const;

 private:
  struct Skip {
    std::int64_t position;  // where the decoder's bytes continue
    std::int64_t length;    // file bytes left out there
  };

  bool Buffered(std::int64_t at) const { return at >= buffer_from_ && at < buffer_to_; }
  // The file offset of a position handed out, and the position of the next
  // stretch left out after it (or -1).
  std::pair<std::int64_t, std::int64_t> FileOffset(std::int64_t position) const;
  // Loads the buffer from file offset `at`; false with errno after a failure.
  bool Fill(std::int64_t at);
  // Moves file_pos_ past the zeros that start there.
  bool PassZeros();

  const int fd_;
  SongRegion region_;
  std::function<bool()> should_abort_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t buffer_from_ = 0;
  std::int64_t buffer_to_ = 0;
  std::int64_t file_pos_;
  std::int64_t position_ = 0;
  std::int64_t pending_zeros_ = 0;
  std::int64_t leading_zeros_ = 0;
  std::int64_t zero_bytes_ = 0;
  std::int64_t zero_places_ = 0;
  std::int64_t bytes_read_ = 0;
  std::vector<Skip> skips_;
};

}  // namespace spinvert::audio
