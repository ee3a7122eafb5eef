// Text encodings at Spinvert's boundaries. Tag texts are ISO-8859-1 bytes;
// paths, templates, the locale's forms and the terminal are UTF-8 on Linux,
// though a path is not always valid UTF-8. Text meant for a person is
// converted to well-formed UTF-8 once, where it leaves its source:
//
//   Latin1ToUtf8(info.Title)          tag bytes, every byte one character
//   ToValidUtf8(path)                 a byte that is not UTF-8 becomes U+FFFD
//   DisplayText(path)                 the same, control characters escaped
//   NameText(title)                   the same, control characters "_"
//
// Control characters and the invisible characters that steer how text is
// laid out (bidirectional controls, zero-width characters) never reach a
// terminal or a file name as they are: "evil\u202Egnp.exe" would show as
// "evilexe.png".
//
// Widths count characters (Utf8Length), never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// Length in bytes of the well-formed UTF-8 sequence that starts at `at`
// (1 to 4), or 0 when the byte there does not start one. `point` receives
// the character's code when not null.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t* point = nullptr);

// `point` appended to `out` in UTF-8.
void AppendUtf8(std::string& out, std::uint32_t point);

// Number of characters of well-formed UTF-8 text.
std::size_t Utf8Length(std::string_view text);

// `text` read as ISO-8859-1, in UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// `text` in UTF-8 as ISO-8859-1 bytes; a character that ISO-8859-1 cannot
// hold becomes "?". Text that is not valid UTF-8 is returned as it is.
std::string Utf8ToLatin1(std::string_view text);

// `text` (UTF-8, perhaps not well-formed) as well-formed UTF-8: each byte
// that does not belong to a well-formed sequence becomes U+FFFD.
std::string ToValidUtf8(std::string_view text);

// True for the control characters U+0000-U+001F and U+007F-U+009F.
bool IsControlCharacter(std::uint32_t point);

// True for the characters that change how the text around them is shown
// without showing themselves: the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069) and the zero-width characters
// (U+200B-U+200D, U+2060, U+FEFF).
bool IsInvisibleFormatting(std::uint32_t point);

// `text` for a terminal: well-formed UTF-8 as ToValidUtf8 gives it, with
// every control character shown as an escape ("\n", "\r", "\t", "\x1B",
// "\u009B") and every invisible formatting character too ("\u202E"), so a
// name can neither break a line, steer the terminal nor show as another
// name. Other characters stay as they are.
std::string DisplayText(std::string_view text);

// `text` for a file name: well-formed UTF-8 as ToValidUtf8 gives it, with
// every control character and every invisible formatting character
// replaced by "_". Other characters stay as they are.
std::string NameText(std::string_view text);

}  // namespace spinvert
