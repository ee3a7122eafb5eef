#include "analysis/id3.h"

#include <algorithm>

namespace spinvert {

namespace {

constexpr std::size_t kTitleAt = 3;
constexpr std::size_t kArtistAt = 33;
constexpr std::size_t kAlbumAt = 63;
constexpr std::size_t kYearAt = 93;
constexpr std::size_t kCommentAt = 97;
constexpr std::size_t kTextLength = 30;
constexpr std::size_t kTrackMarkerAt = 125;  // zero in an ID3v1.1 tag
constexpr std::size_t kTrackAt = 126;
constexpr std::size_t kGenreAt = 127;

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void Put(TagBlock& block, std::size_t at, std::string_view text, std::size_t capacity) {
  std::copy_n(text.begin(), std::min(text.size(), capacity), block.begin() + at);
}

}  // namespace

bool IsTagBlock(std::span<const std::uint8_t> block) {
  return block.size() >= 3 && block[0] == 'T' && block[1] == 'A' && block[2] == 'G';
}

std::string CleanTagText(std::span<const std::uint8_t> bytes) {
  std::string_view text = AsText(bytes);
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

void ReadTagBlock(std::span<const std::uint8_t, kTagBlockSize> block, AudioFileInfo& info) {
  info.TagHeader = "TAG";
  info.Title = CleanTagText(block.subspan(kTitleAt, kTextLength));
  info.Artist = CleanTagText(block.subspan(kArtistAt, kTextLength));
  info.Album = CleanTagText(block.subspan(kAlbumAt, kTextLength));
  info.Year = AsText(block.subspan(kYearAt, 4));
  info.Comment = CleanTagText(block.subspan(kCommentAt, kTextLength));
  info.Genre = block[kGenreAt];
  // Byte 126 is a track number only behind the zero of ID3v1.1; in an
  // ID3v1.0 tag it is the comment's last letter.
  info.Track = block[kTrackMarkerAt] == 0 ? block[kTrackAt] : 0;
}

TagBlock BuildTagBlock(const AudioFileInfo& info) {
  TagBlock block{};
  Put(block, 0, "TAG", 3);
  Put(block, kTitleAt, info.Title, kTextLength);
  Put(block, kArtistAt, info.Artist, kTextLength);
  Put(block, kAlbumAt, info.Album, kTextLength);
  Put(block, kYearAt, info.Year, 4);
  if (info.Track != 0) {
    Put(block, kCommentAt, info.Comment, kTrackMarkerAt - kCommentAt);
    block[kTrackAt] = info.Track;
  } else {
    Put(block, kCommentAt, info.Comment, kTextLength);
  }
  block[kGenreAt] = info.Genre;
  return block;
}

namespace {

// The body size of an ID3v2 header or footer that starts with `id`: the id,
// major and revision (< 0xFF), flags, and a 28-bit sync-safe size of what
// lies between header and footer. -1 when `bytes` are not one.
std::int64_t Id3v2BodySize(std::span<const std::uint8_t> bytes, std::string_view id) {
  if (bytes.size() < kId3v2HeaderSize || bytes[0] != id[0] || bytes[1] != id[1] ||
      bytes[2] != id[2] || bytes[3] == 0xFF || bytes[4] == 0xFF) {
    return -1;
  }
  std::int64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if ((bytes[i] & 0x80) != 0) return -1;
    size = (size << 7) | bytes[i];
  }
  return size;
}

constexpr std::uint8_t kFooterFlag = 0x10;

}  // namespace

std::int64_t Id3v2TagSize(std::span<const std::uint8_t> bytes) {
  const std::int64_t size = Id3v2BodySize(bytes, "ID3");
  if (size < 0) return 0;
  const bool has_footer = (bytes[5] & kFooterFlag) != 0;
  return static_cast<std::int64_t>(kId3v2HeaderSize) + size + (has_footer ? 10 : 0);
}

std::int64_t Id3v2TagSizeFromFooter(std::span<const std::uint8_t> bytes) {
  const std::int64_t size = Id3v2BodySize(bytes, "3DI");
  if (size < 0) return 0;
  return 2 * static_cast<std::int64_t>(kId3v2HeaderSize) + size;
}

}  // namespace spinvert
