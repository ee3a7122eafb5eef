// A small JSON writer for one-line objects. 8-bit texts from tags and paths
// are taken as ISO-8859-1 and written as UTF-8 with JSON escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert::cli {

// The version of the objects `info --json` and `decode --json` print
// ("schema_version"); it grows when a key changes meaning or goes, not
// when one is added.
inline constexpr int kJsonSchemaVersion = 1;

// `text` read as ISO-8859-1, as a quoted JSON string (zero bytes as \u0000).
std::string JsonLatin1String(std::string_view text);

// A path as a quoted JSON string: kept as it is when it is valid UTF-8
// (the usual file-name encoding), else read as ISO-8859-1.
std::string JsonPathString(std::string_view path);

// UTF-8 text as a quoted JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonUtf8String(std::string_view text);

class JsonObject {
 public:
  JsonObject() { text_.reserve(256); }
  JsonObject& Add(std::string_view key, std::string_view latin1Text);
  JsonObject& Add(std::string_view key, const char* latin1Text) {
    return Add(key, std::string_view(latin1Text));
  }
  JsonObject& AddPath(std::string_view key, std::string_view path);
  // The path under `key` and, under `key` + "_latin1", whether it was read
  // as ISO-8859-1 (not UTF-8), so a script can turn the text back into the
  // bytes that name the file.
  JsonObject& AddPathWithEncoding(std::string_view key, std::string_view path);
  // UTF-8 text as it is (bytes that are not UTF-8 become U+FFFD).
  JsonObject& AddUtf8(std::string_view key, std::string_view text);
  // A text, or null when it is empty.
  JsonObject& AddUtf8OrNull(std::string_view key, std::string_view text);
  JsonObject& AddNull(std::string_view key);
  // `json` written as it is: a nested object or array made by the caller.
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  JsonObject& Add(std::string_view key, std::int64_t number);
  JsonObject& AddBool(std::string_view key, bool value);
  // A number with up to six digits after the point, trailing zeros dropped.
  JsonObject& AddNumber(std::string_view key, double number);
  std::string str() const { return text_ + "}"; }

 private:
  // Starts the member named `key` + `suffix`.
  void Key(std::string_view key, std::string_view suffix = {});
  std::string text_ = "{";
};

}  // namespace spinvert::cli
