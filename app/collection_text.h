// The texts the collection shows: a row's duration and size, the
// approximate WAV size of the selected song, the song count, and counts
// with their nouns in the window's boxes.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace spinvert {

// "m:ss": whole minutes without limit or leading zeros, seconds as two digits.
QString FormatDurationText(std::uint32_t seconds);

// File size in whole kilobytes (1024 bytes, truncated), grouped by the
// locale's thousands separator: "4,882 kb".
QString SizeText(std::int64_t bytes, const QLocale& locale);

// Status text for the decoded size: bytes × 11 / 1024 in 64-bit arithmetic.
QString WavSizeText(std::int64_t bytes, const QLocale& locale);

// Status text for the number of rows: " 3 Song(s)".
QString SongCountText(int rows);

// "1 song", "2 songs": the core's Counted (analysis/counted.h) as a QString.
QString CountedText(qsizetype count, const char* one, const char* many);

}  // namespace spinvert
