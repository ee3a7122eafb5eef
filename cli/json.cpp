#include "cli/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "analysis/text_encoding.h"

namespace spinvert::cli {

namespace {

// What a byte needs inside a JSON string: printable ASCII other than the
// quote and the backslash is copied as it is; the quote, the backslash, the
// C0 controls and DEL are escaped; a byte from 0x80 on starts or continues
// a longer UTF-8 sequence, or is an ISO-8859-1 character of its own.
enum ByteClass : std::uint8_t { kCopy, kEscapeAscii, kHigh };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    if (byte >= 0x80) {
      table[byte] = kHigh;
    } else if (byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F) {
      table[byte] = kEscapeAscii;
    } else {
      table[byte] = kCopy;
    }
  }
  return table;
}();

ByteClass ClassOf(char c) {
  return static_cast<ByteClass>(kByteClass[static_cast<unsigned char>(c)]);
}

// Appends `point` (at most U+FFFF) as a JSON escape ("\u009b").
void AppendEscape(std::string& out, std::uint32_t point) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\',
                          'u',
                          kHex[(point >> 12) & 15],
                          kHex[(point >> 8) & 15],
                          kHex[(point >> 4) & 15],
                          kHex[point & 15]};
  out.append(escape, sizeof escape);
}

// Appends the escape of an ASCII byte of class kEscapeAscii: the short
// forms JSON has for some, \u00XX for the others.
void AppendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      AppendEscape(out, byte);
  }
}

// Appends `text` as the inside of a JSON string when it is well-formed
// UTF-8, and returns true: runs of bytes that need no escape (UTF-8
// sequences included) are copied whole; controls (C0, DEL, C1) and the
// invisible characters that turn or hide text are escaped, so the JSON is
// safe to show on a terminal. Returns false, with `out` as it was, when a
// byte of `text` is not UTF-8.
bool AppendUtf8Inside(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  const std::size_t size = text.size();
  std::size_t run = 0;  // the first byte not yet appended
  std::size_t i = 0;
  for (;;) {
    while (i < size && ClassOf(text[i]) == kCopy) ++i;
    if (i == size) break;
    if (ClassOf(text[i]) == kEscapeAscii) {
      out.append(text, run, i - run);
      AppendAsciiEscape(out, static_cast<unsigned char>(text[i]));
      run = ++i;
      continue;
    }
    std::uint32_t point = 0;
    const std::size_t length = Utf8SequenceAt(text, i, &point);
    if (length == 0) {
      out.resize(mark);
      return false;
    }
    if (IsControlCharacter(point) || IsInvisibleFormatting(point)) {
      out.append(text, run, i - run);
      AppendEscape(out, point);
      run = i + length;
    }
    i += length;
  }
  out.append(text, run, size - run);
  return true;
}

// Appends `text` read as ISO-8859-1 as the inside of a JSON string: its
// code points are the byte values, so a byte from 0xA0 on becomes two UTF-8
// bytes, and the C1 controls (0x80 to 0x9F) are escaped like C0 ones, as
// some terminals act on them.
void AppendLatin1Inside(std::string& out, std::string_view text) {
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const ByteClass kind = ClassOf(text[i]);
    if (kind == kCopy) continue;
    out.append(text, run, i - run);
    run = i + 1;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kind == kEscapeAscii) {
      AppendAsciiEscape(out, byte);
    } else if (IsControlCharacter(byte)) {
      AppendEscape(out, byte);
    } else {
      const char utf8[2] = {static_cast<char>(0xC0 | (byte >> 6)),
                            static_cast<char>(0x80 | (byte & 0x3F))};
      out.append(utf8, sizeof utf8);
    }
  }
  out.append(text, run, size - run);
}

// A path inside a JSON string: as UTF-8 when it is, else read as
// ISO-8859-1. Returns true for the latter.
bool AppendPathInside(std::string& out, std::string_view path) {
  if (AppendUtf8Inside(out, path)) return false;
  AppendLatin1Inside(out, path);
  return true;
}

// UTF-8 text inside a JSON string, a byte that is not UTF-8 as U+FFFD.
void AppendValidUtf8Inside(std::string& out, std::string_view text) {
  if (!AppendUtf8Inside(out, text)) AppendUtf8Inside(out, ToValidUtf8(text));
}

}  // namespace

std::string JsonLatin1String(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendLatin1Inside(out, text);
  out += '"';
  return out;
}

std::string JsonPathString(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  AppendPathInside(out, path);
  out += '"';
  return out;
}

std::string JsonUtf8String(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendValidUtf8Inside(out, text);
  out += '"';
  return out;
}

void JsonObject::Key(std::string_view key, std::string_view suffix) {
  // Keys are the program's own ASCII names: no escaping needed. The member's
  // start is written in one piece, as objects have dozens of members.
  const std::size_t at = text_.size();
  const std::size_t separator = at > 1 ? 2 : 0;
  text_.resize(at + separator + 1 + key.size() + suffix.size() + 3);
  char* out = text_.data() + at;
  if (separator != 0) out = std::copy_n(", ", 2, out);
  *out++ = '"';
  out = std::copy(key.begin(), key.end(), out);
  out = std::copy(suffix.begin(), suffix.end(), out);
  std::copy_n("\": ", 3, out);
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view latin1Text) {
  Key(key);
  text_ += '"';
  AppendLatin1Inside(text_, latin1Text);
  text_ += '"';
  return *this;
}

JsonObject& JsonObject::AddPath(std::string_view key, std::string_view path) {
  Key(key);
  text_ += '"';
  AppendPathInside(text_, path);
  text_ += '"';
  return *this;
}

JsonObject& JsonObject::AddPathWithEncoding(std::string_view key, std::string_view path) {
  Key(key);
  text_ += '"';
  const bool latin1 = AppendPathInside(text_, path);
  text_ += '"';
  Key(key, "_latin1");
  text_ += latin1 ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddUtf8(std::string_view key, std::string_view text) {
  Key(key);
  text_ += '"';
  AppendValidUtf8Inside(text_, text);
  text_ += '"';
  return *this;
}

JsonObject& JsonObject::AddUtf8OrNull(std::string_view key, std::string_view text) {
  return text.empty() ? AddNull(key) : AddUtf8(key, text);
}

JsonObject& JsonObject::AddNull(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
  Key(key);
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  text_.append(digits, end);
  return *this;
}

JsonObject& JsonObject::AddNumber(std::string_view key, double number) {
  Key(key);
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", std::isfinite(number) ? number : 0.0);
  std::string digits = text;
  while (digits.back() == '0') digits.pop_back();
  if (digits.back() == '.') digits.pop_back();
  text_ += digits;
  return *this;
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

}  // namespace spinvert::cli
