// The parts of platform/ that read no file: paths and their separators,
// the MS-DOS date layout, error texts, and what File does the same way on
// every system.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace fs = std::filesystem;

namespace spinvert::platform {

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

std::string_view PathSeparator() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}

std::string_view FileNamePart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

std::string_view FolderPart(std::string_view path) {
  std::string_view folder = path.substr(0, path.size() - FileNamePart(path).size());
  // Keep the root separator of "/song.mp3" and "C:\song.mp3" (without it
  // "C:" names the drive's current folder); drop any other trailing one.
  const bool drive_root = folder.size() == 3 && folder[1] == ':' && IsPathSeparator(':');
  // A drive's colon ("C:song.mp3") stays: "C:" is that drive's folder.
  if (folder.size() > 1 && !drive_root && folder.back() != ':' && IsPathSeparator(folder.back()))
    folder.remove_suffix(1);
  return folder;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && !IsPathSeparator(joined.back())) joined += PathSeparator();
  joined += name;
  return joined;
}

namespace {

// True for an absolute POSIX path without "." or ".." components or
// doubled separators: already in full-path form.
bool IsPlainAbsolute(std::string_view path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  if (path.empty() || path.front() != '/') return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string_view rest = path.substr(i + 1);
    if (rest.empty() || rest.front() == '/') return false;
    if (rest.front() == '.' && (rest.size() == 1 || rest[1] == '/')) return false;
    if (rest.substr(0, 2) == ".." && (rest.size() == 2 || rest[2] == '/')) return false;
  }
  return true;
#endif
}

}  // namespace

// A Windows path with a drive ("C:\Music\song.mp3", "C:/Music/...") or a
// server ("\\server\share\..."), as playlists made on Windows hold it.
bool IsWindowsAbsolute(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
      path[1] == ':' && separator(path[2])) {
    return true;
  }
  return path.starts_with("\\\\");
}

std::string FullPath(std::string_view path) {
  if (path.empty()) return {};
  if (IsPlainAbsolute(path)) return std::string(path);
  // Already full where it was written; joined to the current folder it
  // would name neither that file nor one here.
  if (IsWindowsAbsolute(path)) return std::string(path);
  std::error_code error;
  fs::path absolute = fs::absolute(detail::PathOf(std::string(path)), error);
  if (error) return std::string(path);
  return detail::Utf8Of(absolute.lexically_normal());
}

std::int32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980 || year > 2107) return -1;
  const auto stamp =
      (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(month) << 21) |
      (static_cast<std::uint32_t>(day) << 16) | (static_cast<std::uint32_t>(hour) << 11) |
      (static_cast<std::uint32_t>(minute) << 5) | static_cast<std::uint32_t>(second / 2);
  // Years from 2044 set bit 31; the stamp is the same 32 bits read signed.
  std::int32_t packed = 0;
  std::memcpy(&packed, &stamp, sizeof packed);
  return packed;
}

bool IsOutOfSpace(int code) {
#ifdef EDQUOT
  if (code == EDQUOT) return true;
#endif
  return code == ENOSPC;
}

std::string IoErrorText(int code) {
  switch (code) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "Disk full";
    case EACCES:
    case EPERM:
    case EROFS:
      return "File access denied";
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Path not found";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string SystemErrorText(int code) {
  return std::generic_category().message(code);
}

File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_), facts_(other.facts_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    facts_ = other.facts_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  Close();
}

Status Folder::Create(std::string_view name, File& file) const {
  file.Close();
  int error = 0;
  const int fd = CreateDescriptor(name, &error);
  if (fd < 0) {
    return {error, "cannot create " + detail::Quoted(PathOf(name)) + ": " + SystemErrorText(error)};
  }
  file.fd_ = fd;
  file.error_ = 0;
  file.facts_ = File::Facts{};
  file.facts_.regular = true;
  return {};
}

namespace detail {

Status WalkDown(const std::string& top, std::string_view below,
                const std::function<Status(const FolderStep&)>& step) {
  std::string path = top;
  std::size_t at = 0;
  while (at < below.size()) {
    std::size_t end = below.find('/', at);
    if (end == std::string_view::npos) end = below.size();
    std::string name(below.substr(at, end - at));
    at = end + 1;
    if (name.empty()) continue;
    path = JoinPath(path, name);
    if (name == "." || name == "..")
      return Status(EINVAL, Quoted(path) + " leaves the output folder");
    if (Status stepped = step({std::move(name), path, below.substr(0, end)}); !stepped.ok()) {
      return stepped;
    }
  }
  return {};
}

}  // namespace detail

}  // namespace spinvert::platform
