#include "cli/json.h"

#include <array>
#include <cstdio>

#include "analysis/text_encoding.h"

namespace spinvert::cli {

std::string JsonLatin1String(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          std::array<char, 8> escape{};
          std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
          out += escape.data();
        } else {
          out += Latin1ToUtf8(std::string_view(&c, 1));
        }
    }
  }
  return out + "\"";
}

std::string JsonPathString(std::string_view path) {
  if (!IsValidUtf8(path)) return JsonLatin1String(path);
  std::string out = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      out += c;
    } else {
      // Escape ASCII exactly as a Latin-1 text would be.
      const std::string escaped = JsonLatin1String(std::string_view(&c, 1));
      out.append(escaped, 1, escaped.size() - 2);
    }
  }
  return out + "\"";
}

void JsonObject::Key(std::string_view key) {
  if (text_.size() > 1) text_ += ", ";
  text_ += JsonLatin1String(key);
  text_ += ": ";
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

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
  Key(key);
  text_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

}  // namespace spinvert::cli
