// Terminal columns of UTF-8 text, as a terminal lays it out: East Asian wide
// and full-width characters take two columns, combining marks and other
// zero-width characters none, everything else one. The command line's
// terminal output (the live progress lines, `info --format` tables) fits
// text by these; templates elsewhere keep counting characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert {

// Columns of one character: 0, 1 or 2.
int CharColumns(std::uint32_t point);

// Columns of `text`; a byte that is not UTF-8 counts as one (it shows as
// U+FFFD).
std::size_t TextColumns(std::string_view text);

// The longest start of `text` that takes at most `columns` columns, cut
// after a whole character (its combining marks kept) and never inside an
// escape DisplayText writes ("\x1B", "\u0085", "\n", "\r", "\t").
std::string CutToColumns(std::string_view text, std::size_t columns);

}  // namespace spinvert
