/*
 * Measures and cuts UTF-8 text by terminal columns. Both text functions walk the bytes with
 * Utf8SequenceAt, add up CharColumns for each decoded character and step one byte over malformed
 * input, so the walk always advances. Cutting also takes an escape as one unit, whereas
 * TextColumns simply counts its ASCII characters; both give the same width.
 */
#include "analysis/text_columns.h"

#include <algorithm>
#include <array>
#include <utility>

#include "analysis/text_encoding.h"

namespace spinvert {

namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;

// Combining marks, zero-width spaces and joiners, variation selectors.
constexpr std::array<Range, 17> kZeroWidth{{
    {0x0300, 0x036F},
    {0x0483, 0x0489},
    {0x0591, 0x05BD},
    {0x0610, 0x061A},
    {0x064B, 0x065F},
    {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},
    {0x20D0, 0x20FF},
    {0x302A, 0x302F},
    {0x3099, 0x309A},
    {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
    {0xE0100, 0xE01EF},
}};

// East Asian wide and full-width characters, and the emoji terminals draw
// two columns wide.
constexpr std::array<Range, 16> kWide{{
    {0x1100, 0x115F},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
}};

// Both ends of a range count, so a single character is a pair of equal values. The linear scan
// does not need sorted tables.
template <std::size_t N>
bool InRanges(const std::array<Range, N>& ranges, std::uint32_t point) {
  return std::any_of(ranges.begin(), ranges.end(), [point](const Range& range) {
    return point >= range.first && point <= range.second;
  });
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Length of the escape DisplayText writes at `at`, or 0 when none starts there.
std::size_t EscapeAt(std::string_view text, std::size_t at) {
  if (text[at] != '\\' || at + 1 >= text.size()) return 0;
  const char kind = text[at + 1];
  if (kind == 'n' || kind == 'r' || kind == 't') return 2;
  const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
  if (digits == 0 || at + 2 + digits > text.size()) return 0;
  for (std::size_t k = 0; k < digits; ++k) {
    if (!IsHex(text[at + 2 + k])) return 0;
  }
  return 2 + digits;
}

}  // namespace

int CharColumns(std::uint32_t point) {
  // The zero-width test must come first because the tables overlap: 0x302A also lies in the wide
  // range 0x2E80 to 0x303E, yet takes no column.
  if (InRanges(kZeroWidth, point)) return 0;
  return InRanges(kWide, point) ? 2 : 1;
}

std::size_t TextColumns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t point = 0;
    const std::size_t length = Utf8SequenceAt(text, i, &point);
    columns += length == 0 ? 1 : static_cast<std::size_t>(CharColumns(point));
    i += std::max<std::size_t>(length, 1);
  }
  return columns;
}

std::string CutToColumns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = EscapeAt(text, i);
    // An escape is all ASCII, so its bytes equal its columns.
    std::size_t width = length;
    if (length == 0) {
      std::uint32_t point = 0;
      length = Utf8SequenceAt(text, i, &point);
      width = length == 0 ? 1 : static_cast<std::size_t>(CharColumns(point));
      length = std::max<std::size_t>(length, 1);
    }
    // A combining mark has width 0 and still passes when the columns are used up, so it stays with
    // its base character. With 3 columns and two wide characters, the second would reach 4, so
    // only the first is kept.
    if (used + width > columns) break;
    used += width;
    i += length;
  }
  return std::string(text.substr(0, i));
}

}  // namespace spinvert
