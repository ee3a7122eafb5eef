#include "analysis/playlist.h"

#include <algorithm>
#include <cstdint>

#include "analysis/text_encoding.h"
#include "platform/platform.h"

namespace spinvert {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return AsciiLower(c); });
  return lower;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         AsciiLower(text.substr(text.size() - suffix.size())) == suffix;
}

bool IsWholeNumber(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The path texts of a playlist as written, in order.
std::vector<std::string_view> EntryTexts(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());

  std::vector<std::string_view> entries;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (!line.empty() && line.front() == '#') continue;
    // "<seconds>,<path>": the number is a length some players write.
    const std::size_t comma = line.find(',');
    if (comma != std::string_view::npos && IsWholeNumber(line.substr(0, comma))) {
      line.remove_prefix(comma + 1);
    }
    // Blank lines are entries too: the window names each as an invalid
    // file, the command line passes them over.
    entries.push_back(line);
  }
  return entries;
}

bool IsAbsolute(std::string_view path) {
  if (path.empty()) return false;
  if (platform::IsPathSeparator(path.front())) return true;
  // "C:..." where the drive colon separates (Windows).
  return path.size() > 1 && path[1] == ':' && platform::IsPathSeparator(':');
}

std::string Resolve(std::string_view entry, std::string_view folder) {
  if (folder.empty() || IsAbsolute(entry) || IsBlankEntry(entry)) return std::string(entry);
  return platform::JoinPath(folder, entry);
}

}  // namespace

std::vector<std::string> ParsePlaylist(std::string_view text, std::string_view folder) {
  std::vector<std::string> paths;
  for (std::string_view entry : EntryTexts(text)) paths.push_back(Resolve(entry, folder));
  return paths;
}

int ReadPlaylist(const std::string& path, std::vector<std::string>& entries) {
  entries.clear();
  platform::File file;
  if (const int error = file.Open(path, platform::File::Mode::kRead); error != 0) return error;
  std::string text;
  char buffer[65536];
  for (std::int64_t offset = 0;;) {
    const std::int64_t got = file.ReadAt(offset, buffer, sizeof buffer);
    if (got < 0) return file.error();
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }

  const std::string_view folder = platform::FolderPart(path);
  for (std::string_view entry : EntryTexts(text)) {
    std::string resolved = Resolve(entry, folder);
    if (!IsValidUtf8(entry) && !platform::FileExists(resolved)) {
      std::string as_latin1 = Resolve(Latin1ToUtf8(entry), folder);
      if (platform::FileExists(as_latin1)) resolved = std::move(as_latin1);
    }
    entries.push_back(std::move(resolved));
  }
  return 0;
}

bool IsBlankEntry(std::string_view entry) {
  return entry.find_first_not_of(" \t") == std::string_view::npos;
}

bool IsSupportedSongPath(std::string_view path) {
  return EndsWithIgnoringCase(path, ".mp3") || EndsWithIgnoringCase(path, ".mp2") ||
         EndsWithIgnoringCase(path, ".mp1");
}

bool IsPlaylistPath(std::string_view path) {
  return EndsWithIgnoringCase(path, ".m3u");
}

std::string WavNameFor(std::string_view source_path) {
  const std::string_view name = platform::FileNamePart(source_path);
  const std::size_t dot = name.rfind('.');
  return std::string(name.substr(0, dot)) + ".wav";
}

std::string UniqueNames::Claim(std::string_view name) {
  if (taken_.insert(AsciiLower(name)).second) return std::string(name);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  for (int number = 2;; ++number) {
    std::string candidate =
        std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
    if (taken_.insert(AsciiLower(candidate)).second) return candidate;
  }
}

}  // namespace spinvert
