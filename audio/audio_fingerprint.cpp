/*
 * Opens the song, finds the audio between its tags and folds sampled blocks of it into one running
 * hash, returned as text behind the region's length.
 */
#include "audio/audio_fingerprint.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "audio/input_reader.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

constexpr int kBlocks = 16;
constexpr std::int64_t kBlockBytes = 4096;

void Mix(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3u;
  }
}

}  // namespace

std::string AudioFingerprint(const std::string& path) {
  platform::File file;
  if (file.Open(path, platform::File::Mode::kRead) != 0 || !file.facts().regular) return {};
  const auto read_at = [&file](std::int64_t offset, std::span<std::uint8_t> out) {
    return file.ReadAt(offset, out.data(), out.size());
  };
  const SongRegion region = FindSongRegion(file.facts().size, read_at);
  const std::int64_t length = region.end - region.begin;
  // An empty region keeps this start value and still gets a fingerprint, not an empty string.
  std::uint64_t hash = 0xcbf29ce484222325u;
  std::array<unsigned char, kBlockBytes> block{};
  if (length > 0) {
    // The last block ends at the region's end: 100,000 bytes give 95,904. Up to 4096 bytes this is
    // 0, so all 16 reads cover the same bytes.
    const std::int64_t last = std::max<std::int64_t>(0, length - kBlockBytes);
    for (int i = 0; i < kBlocks; ++i) {
      const std::int64_t at = region.begin + last * i / (kBlocks - 1);
      const auto want = static_cast<std::size_t>(std::min(kBlockBytes, length));
      const std::int64_t got = file.ReadAt(at, block.data(), want);
      if (got < 0) return {};
      // Mixes only what was read, since a short read leaves the previous block's bytes behind it.
      Mix(hash, block.data(), static_cast<std::size_t>(got));
    }
  }
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%016llx", static_cast<long long>(length),
                static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace spinvert::audio
