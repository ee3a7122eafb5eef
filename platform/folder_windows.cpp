// Folder on Windows, where folders have no descriptors: the calls work on
// paths below the folder, and each entry is looked at without following a
// link (a symbolic link or a junction is a reparse point, refused as a
// link is elsewhere). Renames replace with MoveFileExW, written through.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/folder.h"
#include "platform/platform_internal.h"

namespace spinvert::platform {

using detail::kShareAll;
using detail::LastErrno;
using detail::Quoted;
using detail::SystemPath;

namespace {

// The attributes of the entry itself (a link is not followed).
DWORD AttributesOf(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES stands for every failure here, a missing entry among them; the reason
  // is in the thread's last error, so read that before any further system call.
  return ::GetFileAttributesW(SystemPath(path).c_str());
}

// INVALID_FILE_ATTRIBUTES is 0xFFFFFFFF, all bits set, so without the first test a missing entry
// would count as a link, and in IsFolder as a folder.
bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status LinkRefused(const std::string& path) {
  return {ELOOP, Quoted(path) +
                     " is a symbolic link: nothing is written or read through a link below the "
                     "output folder"};
}

Status Failed(const std::string& what, const std::string& path, int code) {
  return {code, what + Quoted(path) + ": " + SystemErrorText(code)};
}

// Opens the entry at `path` itself with `access` and `disposition`; a
// reparse point is opened as itself, to be refused.
HANDLE OpenEntry(const std::string& path, DWORD access, DWORD disposition) {
  // Without FILE_FLAG_BACKUP_SEMANTICS the system refuses to open a folder this way, so a folder
  // fails here rather than yielding a handle.
  return ::CreateFileW(SystemPath(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens a regular file at `path` for the trusted calls: not a link, not a
// folder, one name.
Status OpenTrusted(const std::string& path, DWORD access, DWORD disposition, HANDLE& handle) {
  // The handle is valid only when the status is ok, and the caller then closes it; after a failure
  // it is INVALID_HANDLE_VALUE and there is nothing to close.
  handle = OpenEntry(path, access, disposition);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved first, because the look at the attributes below replaces the last error. That look
    // only picks a clearer message, such as for a folder, which cannot be opened here.
    const int error = LastErrno();
    const DWORD attributes = AttributesOf(path);
    if (IsLink(attributes)) return LinkRefused(path);
    if (IsFolder(attributes)) return {EINVAL, Quoted(path) + " is a folder, not a regular file"};
    return {error, Quoted(path) + ": " + SystemErrorText(error)};
  }
  BY_HANDLE_FILE_INFORMATION info;
  Status status;
  // The facts come from the open handle and not from the path, so they describe the very file that
  // will be read or written, even if the name is given to another one meanwhile.
  if (!::GetFileInformationByHandle(handle, &info)) {
    const int error = LastErrno();
    status = Status(error, Quoted(path) + ": " + SystemErrorText(error));
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status = LinkRefused(path);
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
             ::GetFileType(handle) != FILE_TYPE_DISK) {
    status = Status(EINVAL, Quoted(path) + " is not a regular file");
  } else if (info.nNumberOfLinks != 1) {
    status = Status(EMLINK, Quoted(path) + " has other names (hard links)");
  }
  if (!status.ok()) {
    ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  return status;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Guards against moving path_ into itself, which would leave its text unspecified. The old fd_
  // needs no closing, being only a mark on Windows.
  if (this != &other) {
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() = default;

FolderResult::FolderResult(Folder folder) : folder_(std::move(folder)) {}

// The result must hold a folder, as nothing is tested here. Take it once: a second call would get
// a folder whose fd_ is already -1.
Folder FolderResult::take() {
  return std::move(*folder_);
}

// The root may itself be a link, since only its folder bit is tested; the link refusal starts with
// the steps below it. `made` receives the folders created below the root, never the root or those
// that were already there.
FolderResult Folder::Open(const std::string& root, std::string_view below, bool make,
                          std::vector<std::string>* made) {
  Folder folder;
  folder.path_ = root;
  const std::string root_path = root.empty() ? "." : root;
  if (!IsFolder(AttributesOf(root_path))) {
    // Made only when nothing can be seen at the root; a regular file there is left alone and ends
    // in ENOTDIR.
    if (make && AttributesOf(root_path) == INVALID_FILE_ATTRIBUTES) {
      // The output folder itself is the user's choice: made as a path.
      std::error_code error;
      // The error is not looked at: the attributes read next decide, which also accepts a folder
      // that another process made at the same moment.
      std::filesystem::create_directories(detail::PathOf(root_path), error);
    }
    const DWORD attributes = AttributesOf(root_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed("", root, LastErrno());
    if (!IsFolder(attributes))
      return Status(ENOTDIR, Quoted(root) + ": " + SystemErrorText(ENOTDIR));
  }
  Status walked = detail::WalkDown(root, below, [&](const detail::FolderStep& down) -> Status {
    DWORD attributes = AttributesOf(down.path);
    if (attributes == INVALID_FILE_ATTRIBUTES && make) {
      if (::CreateDirectoryW(SystemPath(down.path).c_str(), nullptr)) {
        // ERROR_ALREADY_EXISTS means another process was quicker. That is no failure, but the
        // folder is not listed in `made`, and the attributes are read again so that what now
        // stands there passes the same checks.
        if (made != nullptr) made->emplace_back(down.way);
      } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return Failed("", down.path, LastErrno());
      }
      attributes = AttributesOf(down.path);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed("", down.path, LastErrno());
    // Must come before the folder test: a junction carries both the reparse and the directory bit,
    // so IsFolder alone would let it through.
    if (IsLink(attributes)) return LinkRefused(down.path);
    if (!IsFolder(attributes)) {
      return Status(ENOTDIR, Quoted(down.path) + " is a regular file, not a folder");
    }
    // Moves on only after the step has passed, so at the end path_ names the deepest folder
    // reached, or the root when there was no step.
    folder.path_ = down.path;
    return {};
  });
  if (!walked.ok()) return walked;
  folder.fd_ = 0;  // open: there is no descriptor to hold
  return FolderResult(std::move(folder));
}

std::optional<Folder::Entry> Folder::Stat(std::string_view name) const {
  const std::string path = PathOf(name);
  // Access 0 asks for the facts alone, so a file that may not be read can still be described. The
  // backup flag lets folders open, and the reparse flag opens a link itself. Any failure, not just
  // a missing entry, gives an empty result.
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  Entry entry;
  if (auto identity = IdentifyFile(path); identity) entry.identity = *identity;
  entry.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A junction has the directory bit too, but counts as a link only; exactly one of link, folder
  // and regular is true.
  entry.folder = !entry.link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.regular = !entry.link && !entry.folder;
  entry.links = info.nNumberOfLinks;
  return entry;
}

int Folder::CreateDescriptor(std::string_view name, int* error) const {
  // CREATE_NEW fails when the name is taken, so an existing file is never opened or emptied.
  HANDLE handle = OpenEntry(PathOf(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = LastErrno();
    return -1;
  }
  // On success the descriptor owns the handle, and closing it closes both; only on failure is the
  // handle closed here. _O_BINARY keeps line ends untranslated.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    if (error != nullptr) *error = EMFILE;
  }
  return fd;
}

Status Folder::OpenForReading(std::string_view name, File& file) const {
  return OpenRegular(name, 0, file);
}

Status Folder::OpenForUpdate(std::string_view name, File& file) const {
  return OpenRegular(name, 1, file);
}

Status Folder::OpenRegular(std::string_view name, int mode, File& file) const {
  file.Close();
  const std::string path = PathOf(name);
  const DWORD attributes = AttributesOf(path);
  // A missing file passes this test, so File::Open reports its own error for it.
  if (IsLink(attributes) || IsFolder(attributes)) {
    return {EINVAL, Quoted(path) + " is not a regular file"};
  }
  if (const int error = file.Open(path, mode == 0 ? File::Mode::kRead : File::Mode::kReadWrite);
      error != 0) {
    return {error, "cannot open " + Quoted(path) + ": " + SystemErrorText(error)};
  }
  // Looks again at the facts taken at opening, for kinds that the attributes do not show, such as
  // a device.
  if (!file.facts().regular) {
    file.Close();
    return {EINVAL, Quoted(path) + " is not a regular file"};
  }
  return {};
}

Status Folder::MoveTo(std::string_view from, const Folder& into, std::string_view to,
                      bool replace) const {
  // Writing through means the call returns only once the move is on disk, which Sync relies on.
  // Without `replace` an existing target makes the call fail. Copying is not allowed either, so a
  // move to another volume fails instead of becoming a slow copy.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(SystemPath(PathOf(from)).c_str(), SystemPath(into.PathOf(to)).c_str(), flags))
    return {};
  const int error = LastErrno();
  return {error, "cannot move " + Quoted(PathOf(from)) + " to " + Quoted(into.PathOf(to)) + ": " +
                     SystemErrorText(error)};
}

Status Folder::Rename(std::string_view from, std::string_view to, bool replace) const {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(SystemPath(PathOf(from)).c_str(), SystemPath(PathOf(to)).c_str(), flags))
    return {};
  const int error = LastErrno();
  return {error, "cannot rename " + Quoted(PathOf(from)) + " to " + Quoted(PathOf(to)) + ": " +
                     SystemErrorText(error)};
}

Status Folder::Remove(std::string_view name) const {
  // Deletes a link to a file itself, not its target, and fails on a folder.
  if (::DeleteFileW(SystemPath(PathOf(name)).c_str())) return {};
  const int error = LastErrno();
  return {error, "cannot remove " + Quoted(PathOf(name)) + ": " + SystemErrorText(error)};
}

Status Folder::RemoveFolder(std::string_view name) const {
  // Succeeds only for an empty folder; a junction is removed without touching what it points to.
  if (::RemoveDirectoryW(SystemPath(PathOf(name)).c_str())) return {};
  const int error = LastErrno();
  return {error, "cannot remove " + Quoted(PathOf(name)) + ": " + SystemErrorText(error)};
}

Status Folder::Sync() const {
  return {};  // renames are written through; a folder has no flush of its own
}

std::vector<std::string> Folder::EntryNames() const {
  return FolderEntryNames(path_);
}

Status Folder::ReadTrustedFile(std::string_view name, std::size_t limit,
                               std::string& contents) const {
  contents.clear();
  const std::string path = PathOf(name);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (Status status = OpenTrusted(path, GENERIC_READ, OPEN_EXISTING, handle); !status.ok())
    return status;
  char block[65536];
  Status result;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, block, sizeof block, &got, nullptr)) {
      // Taken before the message is built, as that work may change the last error.
      const int error = LastErrno();
      result = Status(error, "cannot read " + Quoted(path) + ": " + SystemErrorText(error));
      break;
    }
    // A successful read of 0 bytes is the end of the file.
    if (got == 0) break;
    // Never more than the limit, even if the file grows meanwhile.
    if (contents.size() + got > limit) {
      result = Status(EFBIG, Quoted(path) + " is larger than " + std::to_string(limit) + " bytes");
      break;
    }
    contents.append(block, got);
  }
  ::CloseHandle(handle);
  // The caller gets the whole file or nothing, never the part read before a failure.
  if (!result.ok()) contents.clear();
  return result;
}

Status Folder::AppendToTrustedFile(std::string_view name, std::string_view text, bool sync) const {
  const std::string path = PathOf(name);
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Append access without general write access makes the system put the text at the current end of
  // the file, whatever others added meanwhile. OPEN_ALWAYS makes a missing file.
  if (Status status = OpenTrusted(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, handle);
      !status.ok()) {
    return status;
  }
  Status result;
  DWORD written = 0;
  // A write that took fewer bytes than asked counts as a failure too.
  if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    const int error = written != text.size() && ::GetLastError() == 0 ? ENOSPC : LastErrno();
    result = Status(error, "cannot write " + Quoted(path) + ": " + SystemErrorText(error));
  } else if (sync && !::FlushFileBuffers(handle)) {
    const int error = LastErrno();
    result = Status(error, "cannot flush " + Quoted(path) + ": " + SystemErrorText(error));
  }
  ::CloseHandle(handle);
  return result;
}

Status Folder::SyncTrustedFile(std::string_view name) const {
  const std::string path = PathOf(name);
  HANDLE handle = INVALID_HANDLE_VALUE;
  // FlushFileBuffers needs a handle with write access, though nothing is written. OPEN_EXISTING
  // makes a missing file an error instead of creating it.
  if (Status status = OpenTrusted(path, GENERIC_WRITE, OPEN_EXISTING, handle); !status.ok())
    return status;
  Status result;
  if (!::FlushFileBuffers(handle)) {
    const int error = LastErrno();
    result = Status(error, "cannot flush " + Quoted(path) + ": " + SystemErrorText(error));
  }
  ::CloseHandle(handle);
  return result;
}

}  // namespace spinvert::platform
