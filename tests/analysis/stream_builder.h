// Builds MPEG audio byte streams for scan tests: frames with a given header
// and zero payload, ID3v2 and ID3v1 blocks, Xing headers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/test_support.h"

namespace spinvert::testing {

// FF FB 90 64: MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, 417 bytes.
inline constexpr std::uint8_t kCbrHeader[] = {0xFF, 0xFB, 0x90, 0x64};
inline constexpr std::size_t kCbrFrameLength = 417;

inline void AppendFrames(Bytes& bytes, int count, const std::uint8_t (&header)[4] = kCbrHeader,
                         std::size_t length = kCbrFrameLength) {
  for (int i = 0; i < count; ++i) {
    const std::size_t at = bytes.size();
    bytes.resize(at + length, 0);
    std::copy(std::begin(header), std::end(header), bytes.begin() + static_cast<long>(at));
  }
}

inline Bytes CbrStream(int frames) {
  Bytes bytes;
  AppendFrames(bytes, frames);
  return bytes;
}

// An ID3v2.3 tag whose body (`body_size` bytes) is filled by `fill`.
inline Bytes Id3v2Tag(std::uint32_t body_size, std::uint8_t fill = 0, std::uint8_t flags = 0) {
  Bytes tag = {'I',
               'D',
               '3',
               3,
               0,
               flags,
               static_cast<std::uint8_t>((body_size >> 21) & 0x7F),
               static_cast<std::uint8_t>((body_size >> 14) & 0x7F),
               static_cast<std::uint8_t>((body_size >> 7) & 0x7F),
               static_cast<std::uint8_t>(body_size & 0x7F)};
  tag.resize(tag.size() + body_size, fill);
  return tag;
}

struct TagTexts {
  std::string title, artist, album, year, comment;
  std::uint8_t genre = 255;
};

// A 128-byte ID3v1 block with texts zero-padded.
inline Bytes Id3v1Block(const TagTexts& texts) {
  Bytes block(128, 0);
  const auto put = [&block](std::size_t at, std::string_view text, std::size_t room) {
    std::copy_n(text.begin(), std::min(text.size(), room), block.begin() + static_cast<long>(at));
  };
  put(0, "TAG", 3);
  put(3, texts.title, 30);
  put(33, texts.artist, 30);
  put(63, texts.album, 30);
  put(93, texts.year, 4);
  put(97, texts.comment, 30);
  block[127] = texts.genre;
  return block;
}

inline void Append(Bytes& bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace spinvert::testing
