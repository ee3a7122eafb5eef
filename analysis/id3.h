// ID3 tags. The ID3v1 tag is a 128-byte block at the very end of the file:
//
//   offset  0  "TAG"          offset 93  year (4 bytes)
//   offset  3  title (30)     offset 97  comment (30, or 28 + 0 + track: ID3v1.1)
//   offset 33  artist (30)    offset 127 genre code
//   offset 63  album (30)
//
// Texts are 8-bit bytes passed through unchanged. An ID3v2 tag at the start
// of a file is only measured here, so the frame search can skip it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "analysis/audio_file_info.h"

namespace spinvert {

inline constexpr std::size_t kTagBlockSize = 128;
using TagBlock = std::array<std::uint8_t, kTagBlockSize>;

// True when the block starts with exactly "TAG".
bool IsTagBlock(std::span<const std::uint8_t> block);

// Drops a zero byte and everything after it, then trailing blanks and zero
// bytes. Leading blanks remain.
std::string CleanTagText(std::span<const std::uint8_t> bytes);

// Fills the tag fields of `info` from a block that IsTagBlock accepts. The
// track number (ID3v1.1) is read only when byte 125 is zero; otherwise the
// comment keeps all 30 bytes and Track is 0.
void ReadTagBlock(std::span<const std::uint8_t, kTagBlockSize> block, AudioFileInfo& info);

// The block for the tag fields of `info`. A Track other than 0 is stored
// ID3v1.1-style (zero at 125, track at 126, comment cut to 28 characters).
TagBlock BuildTagBlock(const AudioFileInfo& info);

// The 126 genre names of ID3v1, by code.
inline constexpr std::size_t kGenreCount = 126;
extern const std::array<std::string_view, kGenreCount> GenreNames;

// The name of a genre code; "Unknown" for 126-255 (255 means no genre).
std::string_view GenreText(std::uint8_t genre);

// Size of the ID3v2 tag (header, body and flagged footer) that starts
// `bytes`, or 0 when they do not start with an ID3v2 header ("ID3", two
// version bytes below 0xFF, flags, four sync-safe size bytes).
std::int64_t Id3v2TagSize(std::span<const std::uint8_t> bytes);

// Size of the ID3v2 tag (header, body and footer) that ends with the
// 10-byte footer `bytes` ("3DI", then the header's fields; ID3v2.4 4.),
// or 0 when they are no footer. Appended tags are found this way.
std::int64_t Id3v2TagSizeFromFooter(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kId3v2HeaderSize = 10;

}  // namespace spinvert
