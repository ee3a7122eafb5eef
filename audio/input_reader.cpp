/*
 * Finds where a song lies between its tags and streams that region with long runs of zeros taken
 * out. FindSongRegion narrows the region from both ends. In an InputReader, file_pos_ moves
 * through the file while position_ counts the bytes handed out, and each entry in skips_ widens
 * the gap between them. Read draws on one buffer that Fill reloads and lets PassZeros measure each
 * run of zeros, which it then either notes in skips_ or owes in pending_zeros_. FileOffset replays
 * skips_ to lead a position back to the file, for ProgressAt and ReadBack.
 */
#include "audio/input_reader.h"

#include <taglib/apefooter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "analysis/id3.h"
#include "platform/descriptor.h"

namespace spinvert::audio {

namespace {

// The buffer between the disk and the decoder.
constexpr std::int64_t kChunk = 256 * 1024;

// A Lyrics3 v1 block ends "LYRICSEND" and holds at most 5100 bytes after
// its "LYRICSBEGIN".
constexpr std::int64_t kLyrics3v1Span = 5100 + 11 + 9;
constexpr std::int64_t kLyrics3v2SizeDigits = 6;
constexpr std::string_view kLyricsBegin = "LYRICSBEGIN";
// A tag at the end is looked for this many times at most (each removes one).
constexpr int kMostTailTags = 16;

// Bytes shorter than the text are no match, so a short or failed read counts as "no tag here".
bool Starts(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// Bytes [offset, offset + count) of the file, fewer when it cannot give them.
std::vector<std::uint8_t> ReadSome(const ReadAtFunction& read_at, std::int64_t offset,
                                   std::int64_t count) {
  // A negative count asks for nothing, and a failed read (-1) leaves an empty vector, so callers
  // need no separate error path.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  const std::int64_t got = bytes.empty() ? 0 : read_at(offset, bytes);
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
  return bytes;
}

// The size of the tag that ends at `end`, or 0.
std::int64_t TailTagSize(const ReadAtFunction& read_at, std::int64_t begin, std::int64_t end) {
  // The checks against `room` keep a tag from reaching back before `begin`, into the tags already
  // removed from the start.
  const std::int64_t room = end - begin;
  if (room >= static_cast<std::int64_t>(kTagBlockSize)) {
    const auto block = ReadSome(read_at, end - 128, 3);
    if (Starts(block, "TAG")) return static_cast<std::int64_t>(kTagBlockSize);
  }
  constexpr std::int64_t kApeFooter = 32;
  if (room >= kApeFooter) {
    const auto footer = ReadSome(read_at, end - kApeFooter, kApeFooter);
    if (Starts(footer, "APETAGEX")) {
      const TagLib::APE::Footer ape(TagLib::ByteVector(reinterpret_cast<const char*>(footer.data()),
                                                       static_cast<unsigned>(footer.size())));
      // The complete size includes the header when the footer says there is one. A size that does
      // not fit is not used, and the other kinds of tag are still tried.
      const auto size = static_cast<std::int64_t>(ape.completeTagSize());
      if (size >= kApeFooter && size <= room) return size;
    }
  }
  if (room >= static_cast<std::int64_t>(2 * kId3v2HeaderSize)) {
    const auto footer = ReadSome(read_at, end - 10, 10);
    const std::int64_t size = Id3v2TagSizeFromFooter(footer);
    if (size > 0 && size <= room) return size;
  }
  if (room >= 9 + kLyrics3v2SizeDigits + static_cast<std::int64_t>(kLyricsBegin.size())) {
    const auto mark = ReadSome(read_at, end - 15, 15);
    if (mark.size() == 15 && Starts(std::span(mark).subspan(6), "LYRICS200")) {
      std::int64_t size = 0;
      for (std::size_t i = 0; i < 6; ++i) {
        if (mark[i] < '0' || mark[i] > '9') return 0;
        size = size * 10 + (mark[i] - '0');
      }
      // The six digits count from "LYRICSBEGIN" up to the digits themselves, so 15 more bytes
      // cover digits and end mark. "000200LYRICS200" gives 215, and "LYRICSBEGIN" must stand
      // exactly 215 bytes before the end.
      const std::int64_t whole = size + 15;
      if (whole <= room &&
          Starts(ReadSome(read_at, end - whole, static_cast<std::int64_t>(kLyricsBegin.size())),
                 kLyricsBegin)) {
        return whole;
      }
    }
    if (mark.size() == 15 && Starts(std::span(mark).subspan(6), "LYRICSEND")) {
      // This form states no size, so its start is searched for in the last 5120 bytes at most,
      // taking the "LYRICSBEGIN" nearest the end.
      const std::int64_t span = std::min(room, kLyrics3v1Span);
      const auto text = ReadSome(read_at, end - span, span);
      const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
      const std::size_t at = view.rfind(kLyricsBegin);
      if (at != std::string_view::npos) return static_cast<std::int64_t>(text.size() - at);
    }
  }
  return 0;
}

}  // namespace

SongRegion FindSongRegion(std::int64_t size, const ReadAtFunction& read_at) {
  SongRegion region{0, size};
  while (region.end - region.begin >= static_cast<std::int64_t>(kId3v2HeaderSize)) {
    const auto header = ReadSome(read_at, region.begin, kId3v2HeaderSize);
    const std::int64_t tag = Id3v2TagSize(header);
    if (tag <= 0) break;
    // A tag that claims more bytes than are left makes the region empty instead of putting its
    // begin past its end.
    region.begin = std::min(region.end, region.begin + tag);
  }
  // Each pass measures from the new end, so tags stacked in any order come off one by one.
  for (int i = 0; i < kMostTailTags; ++i) {
    const std::int64_t tag = TailTagSize(read_at, region.begin, region.end);
    if (tag <= 0) break;
    region.end -= tag;
  }
  return region;
}

InputReader::InputReader(int fd, SongRegion region, std::function<bool()> should_abort)
    : fd_(fd),
      region_(region),
      should_abort_(std::move(should_abort)),
      buffer_(static_cast<std::size_t>(kChunk)),
      file_pos_(region.begin) {}

// A stretch recorded at exactly `position` counts as passed, since its position is where the bytes
// after it continue. With the region at 1000 and a skip of 70000 at position 500, position 499
// maps to 1499 with 500 as the next skip, and position 500 maps to 71500 with -1.
std::pair<std::int64_t, std::int64_t> InputReader::FileOffset(std::int64_t position) const {
  // Each stretch left out moves the later bytes up in the file.
  std::int64_t shift = 0;
  for (const Skip& skip : skips_) {
    if (skip.position > position) return {region_.begin + position + shift, skip.position};
    shift += skip.length;
  }
  return {region_.begin + position + shift, -1};
}

double InputReader::ProgressAt(std::int64_t position) const {
  const std::int64_t span = region_.end - region_.begin;
  // An empty region counts as finished, which also avoids dividing by zero.
  if (span <= 0) return 1.0;
  const std::int64_t at = std::clamp(FileOffset(position).first, region_.begin, region_.end);
  return static_cast<double>(at - region_.begin) / static_cast<double>(span);
}

// Callers pass an `at` before region_.end. Success does not promise data: at the end of a shrunken
// file the buffer range is empty, so callers must ask Buffered again.
bool InputReader::Fill(std::int64_t at) {
  if (should_abort_()) {
    errno = EINTR;
    return false;
  }
  const auto want = static_cast<std::size_t>(std::min(region_.end - at, kChunk));
  const std::int64_t got = platform::ReadDescriptorAt(fd_, at, buffer_.data(), want);
  if (got < 0) return false;
  bytes_read_ += got;
  buffer_from_ = at;
  buffer_to_ = at + got;
  if (got == 0) region_.end = at;  // the file shrank: what was there is the input
  return true;
}

bool InputReader::PassZeros() {
  while (file_pos_ < region_.end) {
    if (!Buffered(file_pos_)) {
      // Holes of a sparse file are zeros that need not be read.
      const std::int64_t data = std::clamp(
          platform::NextDataOfDescriptor(fd_, file_pos_, region_.end), file_pos_, region_.end);
      if (data > file_pos_) {
        file_pos_ = data;
        continue;
      }
      if (!Fill(file_pos_)) return false;
      if (!Buffered(file_pos_)) return true;
    }
    const std::uint8_t* p = buffer_.data() + (file_pos_ - buffer_from_);
    const std::uint8_t* end = buffer_.data() + (buffer_to_ - buffer_from_);
    const std::uint8_t* data = std::find_if(p, end, [](std::uint8_t b) { return b != 0; });
    file_pos_ += data - p;
    // A run may go on in the next buffer, so the search ends only at a byte that is not zero or at
    // the region's end; both return true.
    if (data != end) return true;
  }
  return true;
}

std::int64_t InputReader::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Zeros owed from a short run go out before anything else. file_pos_ is already past them, so
    // reading on first would put later bytes ahead of them.
    if (pending_zeros_ > 0) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(pending_zeros_, static_cast<std::int64_t>(out.size() - done)));
      std::memset(out.data() + done, 0, n);
      done += n;
      pending_zeros_ -= static_cast<std::int64_t>(n);
      position_ += static_cast<std::int64_t>(n);
      continue;
    }
    if (file_pos_ >= region_.end) break;
    if (!Buffered(file_pos_)) {
      if (!Fill(file_pos_)) {
        // After a read error the bytes already copied are returned, and the next call tries the
        // same place again. An abort gives -1 at once, even when bytes were copied.
        if (done > 0 && errno != EINTR) break;
        return -1;
      }
      if (!Buffered(file_pos_)) break;
    }
    const std::uint8_t* p = buffer_.data() + (file_pos_ - buffer_from_);
    if (*p != 0) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
          buffer_to_ - file_pos_, static_cast<std::int64_t>(out.size() - done)));
      // Copies only up to the next zero byte, so that each run of zeros is measured from its first
      // byte.
      const void* zero = std::memchr(p, 0, n);
      const std::size_t take =
          zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p)
                          : n;
      std::memcpy(out.data() + done, p, take);
      done += take;
      file_pos_ += static_cast<std::int64_t>(take);
      position_ += static_cast<std::int64_t>(take);
      continue;
    }
    // The run is measured whole before any of it is handed out, because its length decides its
    // fate: 65,535 zeros are passed on, 65,536 are left out.
    const std::int64_t run_from = file_pos_;
    if (!PassZeros()) {
      if (done > 0 && errno != EINTR) break;
      return -1;
    }
    const std::int64_t run = file_pos_ - run_from;
    if (run >= kZeroStretch) {
      zero_bytes_ += run;
      ++zero_places_;
      // position_ stays where it is, so the bytes after the stretch follow directly on those
      // before it.
      skips_.push_back({position_, run});
    } else {
      // The run may be longer than the room left in `out`: of 100 zeros with 40 bytes of room, 60
      // wait for the next call.
      pending_zeros_ = run;
      if (run_from == region_.begin) leading_zeros_ = run;
    }
  }
  return static_cast<std::int64_t>(done);
}

// Reads through the descriptor into its own vector, so the buffer, file_pos_ and bytes_read_ stay
// as they are and Read goes on undisturbed.
std::vector<std::uint8_t> InputReader::ReadBack(std::int64_t position, std::size_t count) const {
  const auto [file_at, next_skip] = FileOffset(position);
  std::int64_t limit = position + static_cast<std::int64_t>(count);
  // Stops at the next stretch left out, so the bytes returned lie together in the file: 100 bytes
  // from position 480 with a skip at 500 give 20.
  if (next_skip >= 0) limit = std::min(limit, next_skip);
  limit = std::min(limit - position, region_.end - file_at);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::int64_t n = platform::ReadDescriptorAt(fd_, file_at + static_cast<std::int64_t>(got),
                                                      bytes.data() + got, bytes.size() - got);
    // A short read is continued; an error or the end of the file returns what was read until then.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace spinvert::audio
