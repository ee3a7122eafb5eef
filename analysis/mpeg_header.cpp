/*
 * Turns a four-byte frame header word into stream facts through fixed tables and bit shifts.
 * DecodeHeader drives the rest: it clears the stream fields, checks the sync bits, then settles
 * version and layer first because the rate tables are indexed by them. Bit rate and sampling rate
 * in turn feed the duration and frame length. The verdict also rests on file length and date,
 * which the caller must have put in the record beforehand.
 */
#include "analysis/mpeg_header.h"

#include <algorithm>
#include <array>
#include <limits>

namespace spinvert {

namespace {

// Sampling frequencies (Hz) by version 1-3 and index 0-3: ISO/IEC 11172-3
// Table 2.4.2.3, ISO/IEC 13818-3 Table 2.4.2.3, MPEG-2.5 halving MPEG-2.
constexpr std::array<std::array<std::uint16_t, 4>, 3> kSampleRates{{
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
}};

// Bit rates (kbit/s) by table row and index 0-15. Rows 0-2: MPEG-1 layers
// I-III (ISO/IEC 11172-3); rows 3-4: MPEG-2/2.5 layer I, layers II and III
// (ISO/IEC 13818-3).
constexpr std::array<std::array<std::uint16_t, 16>, 5> kBitRates{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
}};

constexpr std::array<std::string_view, 4> kModeTexts{"Stereo", "Joint-Stereo", "Dual-Channel",
                                                     "Single-Channel"};
constexpr std::array<std::string_view, 4> kLayerTexts{"Unknown", "I", "II", "III"};
constexpr std::array<std::string_view, 4> kVersionTexts{"Unknown", "1.0", "2.0", "2.5"};

// An index past the table falls back to entry 0, so layer 9 reads "Unknown" but mode 9 reads
// "Stereo".
std::string_view Lookup(const std::array<std::string_view, 4>& texts, std::uint8_t index) {
  return index < texts.size() ? texts[index] : texts[0];
}

}  // namespace

std::int32_t SampleRateOf(std::uint8_t version, unsigned index) {
  if (version < 1 || version > 3 || index > 3) return 0;
  return kSampleRates[version - 1][index];
}

std::int32_t BitRateOf(std::uint8_t version, std::uint8_t layer, unsigned index) {
  if (version < 1 || version > 3 || layer < 1 || layer > 3 || index > 15) return 0;
  const std::size_t row = version == 1 ? layer - 1u : (layer == 1 ? 3u : 4u);
  return kBitRates[row][index];
}

int CalcFrameLength(std::uint8_t version, std::uint8_t layer, std::int32_t sample_rate,
                    std::int32_t bit_rate, std::uint8_t padding) {
  if (sample_rate <= 0) return 0;
  if (layer == 1) {
    // Truncation comes before the multiplication, so the length stays a whole number of slots: 128
    // kbit/s at 44100 Hz gives 34 slots, 136 bytes, or 140 with padding.
    return 4 * (static_cast<int>(12000.0 * bit_rate / sample_rate) + padding);
  }
  // A frame of 1152 samples holds 144000 * kbit/s / Hz bytes; MPEG-2 and
  // MPEG-2.5 Layer III frames hold 576 samples (ISO/IEC 13818-3 2.4.3.1).
  const double per_kbit = (layer == 3 && (version == 2 || version == 3)) ? 72000.0 : 144000.0;
  // For example, 128 kbit/s at 44100 Hz gives 417.96, so 417 bytes, or 418 with padding.
  return static_cast<int>(per_kbit * bit_rate / sample_rate + padding);
}

int SamplesPerFrame(std::uint8_t version, std::uint8_t layer) {
  if (layer == 1) return 384;
  if (layer == 3 && (version == 2 || version == 3)) return 576;
  return 1152;
}

std::uint32_t ConstantBitRateDuration(std::int64_t bytes, std::int32_t bit_rate) {
  // The -1 that marks a variable bit rate also ends here with 0. Otherwise 4,000,000 bytes at 128
  // kbit/s give 32,000,000 / 128,000 = 250 seconds.
  if (bit_rate <= 0 || bytes <= 0) return 0;
  // bytes * 8 cannot overflow for any file size a file system holds (< 2^60).
  const std::int64_t seconds = bytes * 8 / (std::int64_t{bit_rate} * 1000);
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

bool DecodeHeader(std::uint32_t header, AudioFileInfo& info) {
  info.Version = 0;
  info.Layer = 0;
  info.SampleRate = 0;
  info.BitRate = 0;
  info.Mode = 0;
  info.Copyright = 0;
  info.Original = 0;
  info.ErrorProt = 0;
  info.Padding = 0;
  info.FrameLength = 0;

  // Duration is not among the fields cleared above, so a word rejected here or for its version
  // leaves it unchanged.
  if ((header & 0xFFE00000u) != 0xFFE00000u) return false;

  // Indexed by the two version bits: 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 and 1 is reserved.
  static constexpr std::array<std::uint8_t, 4> kVersionByCode{3, 0, 2, 1};
  info.Version = kVersionByCode[(header >> 19) & 3u];
  if (info.Version == 0) return IsValid(info);

  // The layer bits count backwards: code 3 is Layer I, code 1 is Layer III.
  info.Layer = static_cast<std::uint8_t>(4 - ((header >> 17) & 3u)) & 3u;  // code 0 gives 0
  info.SampleRate = SampleRateOf(info.Version, (header >> 10) & 3u);
  // The header bit is inverted: 0 means a checksum is present.
  info.ErrorProt = ((header >> 16) & 1u) == 0 ? 1 : 0;
  info.Copyright = (header >> 3) & 1u;
  info.Original = (header >> 2) & 1u;
  info.Mode = (header >> 6) & 3u;
  info.Padding = (header >> 9) & 1u;
  info.BitRate = BitRateOf(info.Version, info.Layer, (header >> 12) & 15u);

  info.Duration = ConstantBitRateDuration(info.FileLength, info.BitRate);
  // The tables' longest frame, 160 kbit/s Layer II at 8000 Hz with padding, is 2881 bytes, so the
  // narrowing loses nothing.
  info.FrameLength = static_cast<std::uint16_t>(
      CalcFrameLength(info.Version, info.Layer, info.SampleRate, info.BitRate, info.Padding));
  return IsValid(info);
}

bool IsValid(const AudioFileInfo& info) {
  // The two bit rate tests together admit -1 and positive rates, refusing 0 and anything lower.
  return info.FileLength > 5 && info.Version != 0 && info.Layer != 0 && info.FileDate != 0 &&
         info.BitRate != 0 && info.BitRate >= -1 && info.SampleRate > 0;
}

std::string_view ModeText(std::uint8_t mode) {
  return Lookup(kModeTexts, mode);
}
std::string_view LayerText(std::uint8_t layer) {
  return Lookup(kLayerTexts, layer);
}
std::string_view VersionText(std::uint8_t version) {
  return Lookup(kVersionTexts, version);
}
std::string_view StereoText(std::uint8_t mode) {
  return mode == 3 ? "Mono" : "Stereo";
}

}  // namespace spinvert
