/*
 * Decodes, checks, converts and escapes text one character at a time. Utf8SequenceAt alone decides
 * what is well-formed: the validity test, the repair and the escaping all loop over it and advance
 * by the length it returns, or by one byte where they replace a malformed one. AppendUtf8 works
 * the other way, from a code to bytes. Nothing is kept between calls.
 */
#include "analysis/text_encoding.h"

#include <array>
#include <cstdio>

namespace spinvert {

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

}  // namespace

bool IsControlCharacter(std::uint32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

bool IsInvisibleFormatting(std::uint32_t point) {
  return point == 0x061C || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x202A && point <= 0x202E) || point == 0x2060 ||
         (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

// `at` must lie inside the text, since the first byte is read unchecked. `point` is written only
// on success, so callers must look at the length before using it.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t* point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    if (point != nullptr) *point = lead;
    return 1;
  }
  std::size_t extra = 0;
  std::uint32_t code = 0;
  // The high bits of the lead byte say how many bytes follow, and its low bits are the top of the
  // code. A stray continuation byte (0x80 to 0xBF) matches no pattern and gives 0.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // The last byte of the sequence must still lie in the text; one cut off by the end is malformed.
  if (at + extra >= text.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3Fu);
  }
  // The smallest code that needs each number of following bytes. 0xC0 0x80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr std::array<std::uint32_t, 4> kSmallest{0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (point != nullptr) *point = code;
  return extra + 1;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The code is not checked: a surrogate or a value above 0x10FFFF would give malformed bytes, so
// the caller must pass a real character.
void AppendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes, which is one per character only while the
  // text is well-formed.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Without the cast, a byte from 0x80 up would be negative where char is signed and become a huge
  // code.
  for (const char c : text) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string Utf8ToLatin1(std::string_view text) {
  // This return also ensures that the loop below never gets a length of 0, which would keep it
  // from advancing.
  if (!IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t point = 0;
    i += Utf8SequenceAt(text, i, &point);
    out += point < 0x100 ? static_cast<char>(point) : '?';
  }
  return out;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, i);
    // Only one byte is skipped, so decoding resumes at the very next one. A cut-off 0xE2 0x82
    // therefore gives two replacement characters.
    if (length == 0) {
      AppendUtf8(out, kReplacementCharacter);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string DisplayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t point = 0;
    const std::size_t length = Utf8SequenceAt(text, i, &point);
    if (length == 0) {
      AppendUtf8(out, kReplacementCharacter);
      ++i;
      continue;
    }
    if (!IsControlCharacter(point) && !IsInvisibleFormatting(point)) {
      out.append(text.substr(i, length));
    } else if (point == '\n') {
      out += "\\n";
    } else if (point == '\r') {
      out += "\\r";
    } else if (point == '\t') {
      out += "\\t";
    } else {
      // The codes that get here from 0x80 up are at most 0xFEFF, so four digits are enough, and
      // six characters with the terminator fit in the buffer.
      char escape[8];
      std::snprintf(escape, sizeof escape, point < 0x80 ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(point));
      out += escape;
    }
    i += length;
  }
  return out;
}

std::string NameText(std::string_view text) {
  // After the repair every sequence is well-formed, so the loop needs no case for length 0.
  const std::string valid = ToValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    std::uint32_t point = 0;
    const std::size_t length = Utf8SequenceAt(valid, i, &point);
    if (IsControlCharacter(point) || IsInvisibleFormatting(point)) {
      // One "_" replaces the whole character, however many bytes it had.
      out += '_';
    } else {
      out.append(valid, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace spinvert
