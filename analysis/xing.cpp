/*
 * Finds, reads and times the Xing header: XingOffset gives its place in the frame, ParseXing takes
 * the bytes from there on, and XingDuration turns a frame count into seconds.
 */
#include "analysis/xing.h"

#include <cmath>

#include "analysis/mpeg_header.h"

namespace spinvert {

int XingOffset(std::uint8_t version, std::uint8_t mode) {
  if (version == 1) return mode == 3 ? 21 : 36;
  return mode == 3 ? 13 : 21;
}

bool IsXingTag(std::span<const std::uint8_t, 4> bytes) {
  return bytes[0] == 'X' && bytes[1] == 'i' && bytes[2] == 'n' && bytes[3] == 'g';
}

std::optional<XingHeader> ParseXing(std::span<const std::uint8_t> bytes) {
  // The size test must come first, because first<4>() on a shorter span is undefined.
  if (bytes.size() < 8 || !IsXingTag(bytes.first<4>())) return std::nullopt;
  XingHeader xing;
  xing.flags = ReadBigEndian32(bytes.subspan<4, 4>());
  if ((xing.flags & 1u) != 0) {
    if (bytes.size() < 12) return std::nullopt;
    xing.frames = ReadBigEndian32(bytes.subspan<8, 4>());
  }
  return xing;
}

std::uint32_t XingDuration(std::uint8_t version, std::uint8_t layer, std::int32_t sample_rate,
                           std::uint32_t frames) {
  // Guards the division below; an unknown rate gives a duration of 0.
  if (sample_rate <= 0) return 0;
  // nearbyint rounds in the default mode, to nearest with ties to even.
  const double seconds =
      static_cast<double>(SamplesPerFrame(version, layer)) / sample_rate * frames;
  // With 1152 samples per frame at 44100 Hz, 1000 frames last 26.12 seconds, which gives 26.
  return static_cast<std::uint32_t>(std::nearbyint(seconds));
}

}  // namespace spinvert
