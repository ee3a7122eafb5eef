// Reads a WAV file's chunks back for the audio tests: the format fields,
// the PCM bytes, and whether the RIFF and data sizes agree with the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace spinvert::testing {

struct WavContents {
  std::string riff;              // "RIFF" or "RF64"
  std::uint16_t format_tag = 0;  // 1 PCM, 0xFFFE extensible
  std::uint16_t subformat = 0;   // first two bytes of the extensible GUID (1 PCM)
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  bool sizes_agree = false;  // RIFF size = file - 8, data chunk within the file
  Bytes data;
  // The chunks after "data" (tags), as their ids and bodies in file order.
  std::vector<std::pair<std::string, Bytes>> trailing;

  std::int64_t frames() const {
    return block_align ? static_cast<std::int64_t>(data.size()) / block_align : 0;
  }
};

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint64_t Le64(const Bytes& b, std::size_t at) {
  return Le32(b, at) | (std::uint64_t{Le32(b, at + 4)} << 32);
}

// Samples that differ from their neighbours, so a block moved to the wrong
// place shows; `start` continues the pattern of an earlier block.
inline std::vector<std::int16_t> SamplePattern(std::size_t count, std::size_t start = 0) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>((start + i) * 2654435761u >> 16);
  }
  return samples;
}

// 16-bit samples as the little-endian bytes a WAV file holds.
inline Bytes LittleEndian(const std::vector<std::int16_t>& samples) {
  Bytes bytes;
  for (std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

// Parses the file; a file that is not RIFF/RF64 WAVE gives an empty `riff`.
// In RF64 the sizes of the file and of "data" come from the ds64 chunk.
inline WavContents ReadWav(const std::filesystem::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  WavContents wav;
  if (bytes.size() < 12 || std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") return wav;
  wav.riff.assign(bytes.begin(), bytes.begin() + 4);
  bool data_fits = false;
  bool after_data = false;
  std::uint64_t riff_size = Le32(bytes, 4);
  std::uint64_t ds64_data_size = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    std::uint64_t size = Le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (wav.riff == "RF64" && id == "ds64" && size >= 24 && body + 24 <= bytes.size()) {
      riff_size = Le64(bytes, body);
      ds64_data_size = Le64(bytes, body + 8);
    }
    if (wav.riff == "RF64" && id == "data" && size == 0xFFFFFFFFu) size = ds64_data_size;
    if (after_data && body + size <= bytes.size()) {
      wav.trailing.emplace_back(id,
                                Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(body + size)));
    }
    if (id == "fmt " && size >= 16 && body + size <= bytes.size()) {
      wav.format_tag = Le16(bytes, body);
      wav.channels = Le16(bytes, body + 2);
      wav.rate = Le32(bytes, body + 4);
      wav.byte_rate = Le32(bytes, body + 8);
      wav.block_align = Le16(bytes, body + 12);
      wav.bits = Le16(bytes, body + 14);
      if (size >= 26) wav.subformat = Le16(bytes, body + 24);
    } else if (id == "data") {
      after_data = true;
      data_fits = body + size <= bytes.size();
      const std::size_t end = data_fits ? body + size : bytes.size();
      wav.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at = body + size + (size & 1);
  }
  wav.sizes_agree = data_fits && riff_size == bytes.size() - 8;
  return wav;
}

// What `mpg123 -w` writes for `input` (with `options` added), read back.
inline WavContents Mpg123Wav(const std::filesystem::path& input, const std::filesystem::path& out,
                             const std::string& options = {}) {
  const int status = RunCommand("mpg123 -q " + options + " -w " + ShellQuote(out.string()) + " " +
                                ShellQuote(input.string()) + " 2>/dev/null");
  if (status != 0) return {};
  return ReadWav(out);
}

}  // namespace spinvert::testing
