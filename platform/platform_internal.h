// Internal to platform/: paths between the core's 8-bit strings and the
// system's own form.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

#ifdef _WIN32
#include <cstdint>
#endif

namespace spinvert::platform::detail {

// A path in double quotes, for the texts of statuses.
inline std::string Quoted(std::string_view path) {
  return "\"" + std::string(path) + "\"";
}

// One folder on the way down from a folder to one below it.
struct FolderStep {
  std::string name;      // its name
  std::string path;      // the path to it
  std::string_view way;  // the way from the top down to it, "/" between names
};
// Calls `step` for each folder of `below` under `top`, from the top down
// ("/" between names, empty names skipped), until one fails; "." or ".."
// fails where it stands: it would lead out of `top`.
Status WalkDown(const std::string& top, std::string_view below,
                const std::function<Status(const FolderStep&)>& step);

#ifdef _WIN32
// UTF-8 inside, UTF-16 at the system. Bytes that are not UTF-8 become
// U+FFFD (Windows names are UTF-16 throughout).
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);
// The path as the wide-character calls take it: made full and, when it is
// too long for the old limit (MAX_PATH), given the "\\?\" prefix that
// lifts it.
std::wstring SystemPath(const std::string& path);
// Every file is opened sharing read, write and delete (FILE_SHARE_READ |
// FILE_SHARE_WRITE | FILE_SHARE_DELETE).
inline constexpr std::uint32_t kShareAll = 0x1 | 0x2 | 0x4;
// The errno code closest to a Windows error code (GetLastError()).
int ErrnoOf(std::uint32_t windows_error);
// The last Windows error as an errno code.
int LastErrno();

inline std::filesystem::path PathOf(const std::string& path) {
  return std::filesystem::path(Wide(path));
}
inline std::string Utf8Of(const std::filesystem::path& path) {
  return Utf8(path.native());
}
#else
inline std::filesystem::path PathOf(const std::string& path) {
  return std::filesystem::path(path);
}
inline std::string Utf8Of(const std::filesystem::path& path) {
  return path.string();
}
#endif

}  // namespace spinvert::platform::detail
