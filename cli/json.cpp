#include "cli/json.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "analysis/text_encoding.h"

namespace spinvert::cli {

namespace {

bool NeedsEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F;
}

// Appends `byte` as JSON text: escapes for quotes, backslashes and control
// characters, the byte itself for other ASCII.
void AppendAscii(std::string& out, unsigned char byte) {
  if (!NeedsEscape(byte)) {
    out += static_cast<char>(byte);
    return;
  }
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
      std::array<char, 8> escape{};
      std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
      out += escape.data();
  }
}

// Appends `point` as a JSON escape ("\u009b").
void AppendEscape(std::string& out, std::uint32_t point) {
  std::array<char, 8> escape{};
  std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(point));
  out += escape.data();
}

}  // namespace

std::string JsonLatin1String(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      AppendAscii(out, byte);
    } else if (IsControlCharacter(byte)) {
      AppendEscape(out, byte);  // C1 controls: some terminals act on them
    } else {
      // ISO-8859-1 code points are the byte values: two UTF-8 bytes.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  out += '"';
  return out;
}

std::string JsonPathString(std::string_view path) {
  if (!IsValidUtf8(path)) return JsonLatin1String(path);
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  // Runs of bytes that need no escape (UTF-8 sequences included) are
  // copied whole. C1 controls and the invisible characters that turn or
  // hide text are escaped too, so the JSON is safe to show on a terminal.
  std::size_t run = 0;
  for (std::size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x80) {
      if (NeedsEscape(byte)) {
        out.append(path, run, i - run);
        AppendAscii(out, byte);
        run = i + 1;
      }
      ++i;
      continue;
    }
    std::uint32_t point = 0;
    const std::size_t length = Utf8SequenceAt(path, i, &point);
    if (IsControlCharacter(point) || IsInvisibleFormatting(point)) {
      out.append(path, run, i - run);
      AppendEscape(out, point);
      run = i + length;
    }
    i += length;
  }
  out.append(path, run);
  out += '"';
  return out;
}

std::string JsonUtf8String(std::string_view text) {
  return JsonPathString(IsValidUtf8(text) ? std::string(text) : ToValidUtf8(text));
}

void JsonObject::Key(std::string_view key) {
  // Keys are the program's own ASCII names: no escaping needed.
  if (text_.size() > 1) text_ += ", ";
  text_ += '"';
  text_ += key;
  text_ += "\": ";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view latin1Text) {
  Key(key);
  text_ += JsonLatin1String(latin1Text);
  return *this;
}

JsonObject& JsonObject::AddPath(std::string_view key, std::string_view path) {
  Key(key);
  text_ += JsonPathString(path);
  return *this;
}

JsonObject& JsonObject::AddPathWithEncoding(std::string_view key, std::string_view path) {
  AddPath(key, path);
  return AddBool(std::string(key) + "_latin1", !IsValidUtf8(path));
}

JsonObject& JsonObject::AddUtf8(std::string_view key, std::string_view text) {
  Key(key);
  text_ += JsonUtf8String(text);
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
  text_ += std::to_string(number);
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
