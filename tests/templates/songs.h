// Songs for template tests, built from bytes: a tagged constant-bit-rate
// song and a variable-bit-rate one whose Xing header gives 3725 seconds.
#pragma once

#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "tests/analysis/stream_builder.h"
#include "tests/support/test_support.h"

namespace spinvert::testing {

// 2024-03-15 13:45:08 local time (even seconds: the stamp keeps seconds / 2).
inline void SetModificationTime(const std::filesystem::path& path) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 8;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const utimbuf times{when, when};
  if (::utime(path.c_str(), &times) != 0)
    throw std::runtime_error("cannot set the time of " + path.string());
}

// Ten frames of 128 kbit/s and an ID3v1.1 tag: 4298 bytes.
inline Bytes TaggedSong() {
  Bytes bytes = CbrStream(10);
  TagTexts texts;
  texts.title = "Yesterday";
  texts.artist = "The Beatles";
  texts.album = "Help!";
  texts.year = "1965";
  texts.comment = "my song,its/end";
  texts.genre = 17;  // Rock
  Bytes tag = Id3v1Block(texts);
  tag[126] = 13;  // track, behind the zero at 125
  Append(bytes, tag);
  return bytes;
}

// A Xing header counting 142598 frames of 1152 samples at 44100 Hz: 3725 s.
inline Bytes XingSong() {
  Bytes bytes = CbrStream(10);
  const std::uint8_t xing[] = {'X', 'i', 'n', 'g', 0, 0, 0, 1, 0x00, 0x02, 0x2D, 0x06};
  std::copy(std::begin(xing), std::end(xing), bytes.begin() + 36);
  return bytes;
}

}  // namespace spinvert::testing
