// MPEG audio frame headers (ISO/IEC 11172-3 section 2.4.2.3, ISO/IEC
// 13818-3 section 2.4.2.3, and the MPEG-2.5 extension of the latter).
//
// DecodeHeader turns one four-byte header word, first byte most
// significant, into the stream fields of an AudioFileInfo and tells whether
// the record now describes a usable stream. The functions keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/audio_file_info.h"

namespace spinvert {

// byte 0 * 2^24 + byte 1 * 2^16 + byte 2 * 2^8 + byte 3.
constexpr std::uint32_t ReadBigEndian32(std::span<const std::uint8_t, 4> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Sampling frequency in Hz by Version (1-3) and index (0-3); 0 when reserved.
std::int32_t SampleRateOf(std::uint8_t version, unsigned index);

// Bit rate in kbit/s by Version (1-3), Layer (1-3) and index (0-15); 0 for
// free format (0), the forbidden index (15) and Layer 0.
std::int32_t BitRateOf(std::uint8_t version, std::uint8_t layer, unsigned index);

// Frame length in bytes, header included, truncated. Layer I counts four-byte
// slots; Layer III of MPEG-2 and MPEG-2.5 carries 576 samples per frame and so
// uses half the MPEG-1 constant. 0 when SampleRate <= 0.
int CalcFrameLength(std::uint8_t version, std::uint8_t layer, std::int32_t sample_rate,
                    std::int32_t bit_rate, std::uint8_t padding);

// PCM samples per channel in one frame: 384 (Layer I), 576 (Layer III of
// MPEG-2/2.5) or 1152.
int SamplesPerFrame(std::uint8_t version, std::uint8_t layer);

// Decodes `header` into `info` and returns IsValid(info); false at once when
// the eleven sync bits are not set. Also sets the constant-bit-rate Duration
// from info.FileLength, so the caller sets that first.
bool DecodeHeader(std::uint32_t header, AudioFileInfo& info);

// Whether `info` describes a usable stream: a file of more than 5 bytes
// with a date, a known version and layer, a bit rate (or -1 for VBR) and a
// sampling frequency.
bool IsValid(const AudioFileInfo& info);

// Whole seconds of `bytes` of audio at `bit_rate` kbit/s; 0 when the bit rate
// is not positive. 64-bit arithmetic, saturating at the field's maximum.
std::uint32_t ConstantBitRateDuration(std::int64_t bytes, std::int32_t bit_rate);

std::string_view ModeText(std::uint8_t mode);        // "Stereo", "Joint-Stereo", ...
std::string_view LayerText(std::uint8_t layer);      // "Unknown", "I", "II", "III"
std::string_view VersionText(std::uint8_t version);  // "Unknown", "1.0", "2.0", "2.5"
std::string_view StereoText(std::uint8_t mode);      // "Mono" for mode 3, else "Stereo"

}  // namespace spinvert
