// 8-bit text helpers: tag texts are ISO-8859-1 bytes, paths are bytes in
// the platform's encoding (UTF-8 on Linux, but not always valid).
#pragma once

#include <string>
#include <string_view>

namespace spinvert {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// `text` read as ISO-8859-1, in UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// `text` in UTF-8 as ISO-8859-1 bytes; a character that ISO-8859-1 cannot
// hold becomes "?". Text that is not valid UTF-8 is returned as it is.
std::string Utf8ToLatin1(std::string_view text);

}  // namespace spinvert
