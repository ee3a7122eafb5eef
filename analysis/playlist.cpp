#include "analysis/playlist.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "analysis/mpeg_audio.h"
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

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         AsciiLower(text.substr(text.size() - suffix.size())) == suffix;
}

bool IsWholeNumber(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsComment(std::string_view line) {
  return !line.empty() && line.front() == '#';
}

// The path text of one line that is not a comment. "<seconds>,<path>": the
// number is a length some players write. Blank lines are entries too: the
// window names each as an invalid file, the command line passes them over.
std::string_view EntryOf(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma != std::string_view::npos && IsWholeNumber(line.substr(0, comma))) {
    line.remove_prefix(comma + 1);
  }
  return line;
}

// The path texts of a playlist as written, in order.
std::vector<std::string_view> EntryTexts(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());

  std::vector<std::string_view> entries;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (!IsComment(line)) entries.push_back(EntryOf(line));
  }
  return entries;
}

bool IsAbsolute(std::string_view path) {
  if (path.empty()) return false;
  if (platform::IsPathSeparator(path.front())) return true;
  // "C:..." where the drive colon separates (Windows).
  return path.size() > 1 && path[1] == ':' && platform::IsPathSeparator(':');
}

// "a/./b/../c" gives "a/c", by the text alone: a link named "b" is not
// followed, so the path shown is the one the playlist implies.
std::string Tidy(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

std::string Resolve(std::string_view entry, std::string_view folder) {
  // An address is not a path of the playlist's folder: it stays as written,
  // and the song list refuses it as it refuses any name it cannot take.
  if (folder.empty() || IsAbsolute(entry) || IsBlankEntry(entry) || HasAddressScheme(entry)) {
    return std::string(entry);
  }
  return Tidy(platform::JoinPath(folder, entry));
}

// A Windows form: a drive ("C:") or a backslash separating folders.
bool LooksLikeWindowsPath(std::string_view entry) {
  const bool drive = entry.size() > 1 && entry[1] == ':' &&
                     std::isalpha(static_cast<unsigned char>(entry[0])) != 0;
  return drive || entry.find('\\') != std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a "file:" address ("file:///home/u/x.mp3",
// "file://localhost/...", "file:/..."), percent escapes decoded; empty for
// anything else, another host, or an escape that gives a zero byte.
std::optional<std::string> PathOfFileUrl(std::string_view entry) {
  if (!StartsWithIgnoringCase(entry, "file:")) return std::nullopt;
  std::string_view rest = entry.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && AsciiLower(host) != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexDigit(rest[i + 1]) >= 0 &&
        HexDigit(rest[i + 2]) >= 0) {
      const char byte = static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
      if (byte == '\0') return std::nullopt;
      path += byte;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return Tidy(path);
}

bool HasDrive(std::string_view entry) {
  return entry.size() > 1 && entry[1] == ':' &&
         ((entry[0] >= 'A' && entry[0] <= 'Z') || (entry[0] >= 'a' && entry[0] <= 'z'));
}

// Where a Windows path might be here, in the order tried: "..\x.mp3" from
// the playlist's folder; "D:\Music\x.mp3" (the drive dropped) from the root,
// then from the playlist's folder with its leading folders dropped one by
// one ("Music/x.mp3", "x.mp3"), for a playlist moved together with its songs.
std::vector<std::string> WindowsCandidates(std::string_view entry, std::string_view folder) {
  if (platform::IsPathSeparator('\\')) return {};  // native already
  if (entry.find('\\') == std::string_view::npos && !HasDrive(entry)) return {};
  if (HasDrive(entry)) entry.remove_prefix(2);
  std::string path(entry);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return {};
  if (path.front() != '/') return {Resolve(path, folder)};

  std::vector<std::string> candidates{Tidy(path)};
  for (std::size_t from = path.find_first_not_of('/'); from < path.size();) {
    candidates.push_back(Resolve(path.substr(from), folder));
    const std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) break;
    from = path.find_first_not_of('/', slash);
  }
  return candidates;
}

// The path an entry of a playlist file names: the entry as written when a
// file is there, else the first of its other readings (8-bit code page, a
// "file:" address, a Windows path) under which one is.
std::string ResolveOnDisk(std::string_view entry, std::string_view folder) {
  std::string as_written = Resolve(entry, folder);
  if (IsBlankEntry(entry) || platform::FileExists(as_written)) return as_written;

  std::vector<std::string> texts{std::string(entry)};
  if (!IsValidUtf8(entry)) {
    texts.push_back(Latin1ToUtf8(entry));
    if (std::string latin1 = Resolve(texts.back(), folder); platform::FileExists(latin1)) {
      return latin1;
    }
  }
  if (std::optional<std::string> local = PathOfFileUrl(entry)) return *local;
  for (const std::string& text : texts) {
    for (std::string& candidate : WindowsCandidates(text, folder)) {
      if (platform::FileExists(candidate)) return std::move(candidate);
    }
  }
  // A Windows entry that names no file here is shown as the playlist wrote
  // it, not half turned into a path of this system.
  if (LooksLikeWindowsPath(entry) && !platform::IsPathSeparator('\\')) {
    return std::string(entry);
  }
  return as_written;
}

// Splits a stream of playlist bytes into the entries of its lines, under the
// reader's limits.
class LineSplitter {
 public:
  LineSplitter(std::string_view folder, std::vector<std::string>& entries)
      : folder_(folder), entries_(entries) {}

  // Takes the next bytes; false once a zero byte has ended the text.
  // Sets `error` when a limit is passed.
  bool Feed(std::string_view bytes, int& error) {
    if (at_start_) {
      at_start_ = false;
      if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
    }
    for (char c : bytes) {
      if (c == '\0') return false;
      if (c == '\n' && after_cr_) {
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      if (c == '\r' || c == '\n') {
        if ((error = EndLine()) != 0) return false;
        continue;
      }
      if (!in_line_) {
        in_line_ = true;
        comment_ = c == '#';
      }
      if (comment_) continue;  // read past, never kept
      if (line_.size() == kMaxPlaylistLineBytes) {
        error = kPlaylistLineTooLong;
        return false;
      }
      line_ += c;
    }
    return true;
  }

  // The end of the text; returns 0 or a limit passed by the last line.
  int Finish() { return in_line_ ? EndLine() : 0; }

 private:
  int EndLine() {
    const bool comment = in_line_ && comment_;
    in_line_ = false;
    comment_ = false;
    if (comment) return 0;
    std::string entry = ResolveOnDisk(EntryOf(line_), folder_);
    line_.clear();
    kept_bytes_ += sizeof(std::string) + entry.size();
    if (kept_bytes_ > kMaxPlaylistEntryBytes) return kPlaylistTooManyEntries;
    entries_.push_back(std::move(entry));
    return 0;
  }

  std::string_view folder_;
  std::vector<std::string>& entries_;
  std::string line_;
  std::size_t kept_bytes_ = 0;
  bool at_start_ = true;
  bool after_cr_ = false;
  bool in_line_ = false;
  bool comment_ = false;
};

int ReadEntries(const std::string& path, std::vector<std::string>& entries) {
  platform::File file;
  // Open does not wait on a FIFO; what is not a plain file is refused
  // before a byte is read (a device may never end).
  if (const int error = file.Open(path, platform::File::Mode::kRead); error != 0) return error;
  if (!file.facts().regular) return kPlaylistNotAFile;
  if (file.facts().size > kMaxPlaylistBytes) return kPlaylistTooLarge;

  LineSplitter splitter(platform::FolderPart(path), entries);
  constexpr std::size_t kBlock = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
  int error = 0;
  for (std::int64_t offset = 0;;) {
    const std::int64_t got = file.ReadAt(offset, buffer.get(), kBlock);
    if (got < 0) return file.error();
    if (got == 0) break;
    offset += got;
    // The file may have grown since it was opened.
    if (offset > kMaxPlaylistBytes) return kPlaylistTooLarge;
    if (!splitter.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(got)), error)) {
      if (error != 0) return error;
      break;
    }
  }
  return splitter.Finish();
}

}  // namespace

std::vector<std::string> ParsePlaylist(std::string_view text, std::string_view folder) {
  std::vector<std::string> paths;
  for (std::string_view entry : EntryTexts(text)) paths.push_back(Resolve(entry, folder));
  return paths;
}

platform::Status ReadPlaylist(const std::string& path, std::vector<std::string>& entries) {
  entries.clear();
  const int error = ReadEntries(path, entries);
  if (error == 0) return {};
  entries.clear();
  entries.shrink_to_fit();
  return {error, "\"" + path + "\": " + PlaylistErrorText(error)};
}

std::string PlaylistErrorText(int error) {
  switch (error) {
    case kPlaylistNotAFile:
      return "Not a regular file";
    case kPlaylistTooLarge:
      return "Larger than " + std::to_string(kMaxPlaylistBytes >> 20) +
             " MiB, too large for a playlist";
    case kPlaylistLineTooLong:
      return "A line is longer than " + std::to_string(kMaxPlaylistLineBytes >> 10) +
             " KiB, too long for a playlist";
    case kPlaylistTooManyEntries:
      return "More entries than a playlist may hold (" +
             std::to_string(kMaxPlaylistEntryBytes >> 20) + " MiB of paths)";
    default:
      return platform::SystemErrorText(error);
  }
}

bool IsBlankEntry(std::string_view entry) {
  return entry.find_first_not_of(" \t") == std::string_view::npos;
}

bool HasAddressScheme(std::string_view entry) {
  const std::size_t colon = entry.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  // ASCII only, whatever the locale: a scheme is never 8-bit text.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(entry.front())) return false;
  for (const char c : entry.substr(1, colon - 1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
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

bool LooksLikeMpegAudio(const std::string& path) {
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.AutoLoad = false;
  analyser.Pump = false;
  analyser.SearchLimit = kSongCheckBytes;
  analyser.SetFileName(path);
  return analyser.ScanFile() == 0 && analyser.IsValid();
}

std::string UniqueNames::Numbered(std::string_view name, std::size_t dot, int number) const {
  std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  const std::string suffix = " (" + std::to_string(number) + ")";
  // File systems take names of at most 255 bytes: a name that fitted keeps
  // fitting with its number, the stem shortened (never inside a UTF-8
  // character) to make room.
  constexpr std::size_t kMaxNameBytes = 255;
  if (name.size() <= kMaxNameBytes &&
      stem.size() + suffix.size() + extension.size() > kMaxNameBytes) {
    const std::size_t room =
        kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + extension.size());
    std::size_t cut = std::min(room, stem.size());
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  return std::string(stem) + suffix + std::string(extension);
}

// The lowest number from 2 whose name is free. Every name below the
// remembered start is taken already, and names are never given back, so
// starting there gives the same answer as counting from 2.
int UniqueNames::FirstFreeNumber(std::string_view name, std::size_t dot,
                                 const std::string& key) const {
  const auto hint = next_number_.find(key);
  int number = hint == next_number_.end() ? 2 : hint->second;
  while (taken_.contains(platform::NameClashKey(Numbered(name, dot, number)))) ++number;
  return number;
}

std::string UniqueNames::Claim(std::string_view name) {
  const auto [taken, inserted] = taken_.insert(platform::NameClashKey(name));
  if (inserted) return std::string(name);
  std::string key = *taken;
  const std::size_t dot = name.rfind('.');
  const int number = FirstFreeNumber(name, dot, key);
  std::string claimed = Numbered(name, dot, number);
  taken_.insert(platform::NameClashKey(claimed));
  next_number_[std::move(key)] = number + 1;
  return claimed;
}

std::string UniqueNames::Peek(std::string_view name) const {
  const std::string key = platform::NameClashKey(name);
  if (!taken_.contains(key)) return std::string(name);
  const std::size_t dot = name.rfind('.');
  return Numbered(name, dot, FirstFreeNumber(name, dot, key));
}

std::string UniqueNames::ClaimFor(const std::string& source_path) {
  const std::string name = WavNameFor(source_path);
  return LooksLikeMpegAudio(source_path) ? Claim(name) : Peek(name);
}

}  // namespace spinvert
