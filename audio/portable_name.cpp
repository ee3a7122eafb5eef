#include "audio/portable_name.h"

#include <array>

#include "analysis/text_encoding.h"

namespace spinvert::audio {

namespace {

bool IsRefused(char c) {
  constexpr std::string_view kRefused = ":*?\"<>|\\/";
  return kRefused.find(c) != std::string_view::npos;
}

bool IsDotOrBlank(char c) {
  return c == '.' || c == ' ';
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// True when `word` is a device name Windows reserves in every folder:
// CON, PRN, AUX, NUL, and COM and LPT with a digit 0-9 or a superscript
// ¹, ² or ³ (Windows reads those as the digits).
bool IsReservedDeviceName(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view name : kPlain) {
    if (upper == name) return true;
  }
  if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Where the extension of `name` begins (its last dot, not the first
// character), or the name's size when it has none.
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// `name` cut to `limit` bytes at a character boundary, taken off its stem
// so its extension stays; an extension too long to leave room is cut too.
std::string CutToBytes(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t extension = ExtensionStart(name);
  if (name.size() - extension >= limit / 2) extension = name.size();  // not a real extension
  std::size_t cut = limit - (name.size() - extension);
  while (cut > 0 && IsContinuationByte(name[cut])) --cut;
  return name.substr(0, cut) + name.substr(extension);
}

}  // namespace

std::string PortableFileName(std::string_view name) {
  // These file systems store names as Unicode: bytes that are not UTF-8
  // are read as ISO-8859-1, as tags are.
  // Control and invisible formatting characters become "_" (NameText).
  std::string text = NameText(IsValidUtf8(name) ? std::string(name) : Latin1ToUtf8(name));
  for (char& c : text) {
    if (IsRefused(c)) c = '_';
  }
  text = CutToBytes(std::move(text), kMaxPortableNameBytes);
  while (!text.empty() && IsDotOrBlank(text.back())) text.pop_back();
  if (!text.empty() && text.front() == '.') text.front() = '_';
  if (text.empty()) return "_";
  // Windows reads "CON.wav" and "con .txt" as the device: the word before
  // the first dot, blanks after it ignored.
  std::size_t word_end = text.find('.');
  if (word_end == std::string::npos) word_end = text.size();
  std::size_t blanks_start = word_end;
  while (blanks_start > 0 && text[blanks_start - 1] == ' ') --blanks_start;
  if (IsReservedDeviceName(std::string_view(text).substr(0, blanks_start))) {
    text.insert(blanks_start, "_");
  }
  // A reserved name is short, so the "_" never takes the name past the limit.
  return text;
}

std::string PortablePath(std::string_view relative_path) {
  std::string path;
  while (!relative_path.empty()) {
    const std::size_t slash = relative_path.find('/');
    const std::string_view part = relative_path.substr(0, slash);
    relative_path =
        slash == std::string_view::npos ? std::string_view() : relative_path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!path.empty()) path += '/';
    path += PortableFileName(part);
  }
  return path;
}

}  // namespace spinvert::audio
