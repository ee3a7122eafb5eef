// The Xing variable-bit-rate header that encoders put in the first frame of
// a VBR stream: the letters "Xing" after the side information, then a flags
// word and the optional frame count, byte count, table of contents and
// quality. Only the flags and the frame count are used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace spinvert {

// Offset of the "Xing" letters from the start of the frame: the four header
// bytes plus the side information (17 or 32 bytes for MPEG-1, 9 or 17 for
// MPEG-2 and 2.5, the smaller for a single channel).
int XingOffset(std::uint8_t version, std::uint8_t mode);

struct XingHeader {
  std::uint32_t flags = 0;
  std::uint32_t frames = 0;  // 0 when flag bit 0 is clear
};

// True when the four bytes are the letters "Xing" (exactly this case).
bool IsXingTag(std::span<const std::uint8_t, 4> bytes);

// Reads the header from the bytes at the Xing offset; empty unless they
// start with "Xing" (exactly this case). Needs the 4 letters plus at least
// the flags word, and the frame count when flag bit 0 says it is there.
std::optional<XingHeader> ParseXing(std::span<const std::uint8_t> bytes);

// Play time of `frames` frames, in seconds rounded to nearest (ties to even).
std::uint32_t XingDuration(std::uint8_t version, std::uint8_t layer, std::int32_t sample_rate,
                           std::uint32_t frames);

}  // namespace spinvert
