/*
 * Carries out folder access on POSIX systems through a descriptor held for each open folder.
 * Opening walks from the root to the deepest component, swapping the held descriptor for the
 * child's at each step, and later calls name entries relative to that descriptor, so a parent path
 * renamed or replaced meanwhile does not redirect them. Files are opened first and then checked
 * with fstat on the descriptor, which ties the check to the very file that is used. Failures come
 * back as a Status holding the system's code and a text with the path.
 */
#include "platform/folder.h"

#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_internal.h"
#include "platform/stat_identity.h"

namespace spinvert::platform {

using detail::Quoted;

namespace {

// These texts are also compared with the `wanted` argument of NotUsable, so a changed wording must
// be changed in its callers too.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a regular file";
  return "of an unknown kind";
}

// Why the entry `name` of `folder` cannot be used as `wanted` ("a folder",
// "a regular file"): a link is named as one, anything else by its kind.
Status NotUsable(int folder_fd, const std::string& path, std::string_view name, int code,
                 const char* wanted) {
  // The failed open gives only a code, so the entry is looked at again to explain it.
  // AT_SYMLINK_NOFOLLOW makes this describe a link itself and not its target.
  struct stat info {};
  const std::string entry(name);
  if (::fstatat(folder_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    // The code becomes ELOOP whatever the open reported: with O_DIRECTORY, a link may fail as
    // ENOTDIR instead.
    if (S_ISLNK(info.st_mode)) {
      return {ELOOP, Quoted(path) +
                         " is a symbolic link: nothing is written or read through a link below "
                         "the output folder"};
    }
    // An entry of the wanted kind failed for another reason, such as missing permission, and falls
    // through to the system's text. A folder opened for writing as a file gives "is a folder, not
    // a regular file".
    if (std::string_view(KindOf(info.st_mode)) != wanted) {
      return {code, Quoted(path) + " is " + KindOf(info.st_mode) + ", not " + wanted};
    }
  }
  return {code, Quoted(path) + ": " + SystemErrorText(code)};
}

// The checks a file must pass before its contents are trusted or appended
// to: a regular file with one link, owned by this user or by root.
Status CheckTrusted(const struct stat& info, const std::string& path) {
  if (!S_ISREG(info.st_mode)) {
    return {EINVAL, Quoted(path) + " is " + KindOf(info.st_mode) + ", not a regular file"};
  }
  // A second name could lie outside this folder, and an append here would then change that file as
  // well.
  if (info.st_nlink != 1) {
    return {EMLINK, Quoted(path) + " has other names (hard links)"};
  }
  // The effective user counts, the one the system applies to file access.
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return {EPERM, Quoted(path) + " belongs to another user"};
  }
  return {};
}

// Opens `name` without following a link and without waiting on a FIFO,
// and checks it as CheckTrusted does.
Status OpenTrusted(int folder_fd, const std::string& path, std::string_view name, int flags,
                   int& fd) {
  const std::string entry(name);
  do {
    // The mode 0644 matters only when `flags` holds O_CREAT. Opening a FIFO write-only with
    // O_NONBLOCK fails at once when it has no reader, and NotUsable then names it as a pipe.
    fd = ::openat(folder_fd, entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {ENOENT, Quoted(path) + ": " + SystemErrorText(ENOENT)};
    return NotUsable(folder_fd, path, name, error, "a regular file");
  }
  struct stat info {};
  Status status;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    status = Status(error, Quoted(path) + ": " + SystemErrorText(error));
  } else {
    status = CheckTrusted(info, path);
  }
  if (!status.ok()) {
    ::close(fd);
    // The caller gets -1 with each failure, so it has nothing to close unless the status is ok.
    fd = -1;
  }
  return status;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor now held here.
Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// `status_` keeps its default, the same value that `return {}` gives for success elsewhere.
FolderResult::FolderResult(Folder folder) : folder_(std::move(folder)) {}

// Call only after ok(), for a failure holds no folder. Afterwards value() still refers to a
// Folder, but one that is no longer open.
Folder FolderResult::take() {
  return std::move(*folder_);
}

FolderResult Folder::Open(const std::string& root, std::string_view below, bool make,
                          std::vector<std::string>* made) {
  Folder folder;
  folder.path_ = root;
  // No O_NOFOLLOW here, unlike the steps below the root. An empty root means the current folder.
  folder.fd_ = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd_ < 0) {
    const int error = errno;
    if (make && error == ENOENT) {
      // The output folder itself is the user's choice: made as a path.
      for (std::size_t end = root.find('/', 1);; end = root.find('/', end + 1)) {
        // Searching from index 1 skips a leading slash: "/out/music" gives "/out", then the whole
        // path once no slash is left.
        const std::string prefix = root.substr(0, end);
        (void)::mkdir(prefix.c_str(), 0777);  // an error shows when it is opened
        if (end == std::string::npos) break;
      }
      folder.fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder.fd_ < 0) {
      const int code = errno;
      return Status(code, Quoted(root) + ": " + SystemErrorText(code));
    }
  }
  Status walked = detail::WalkDown(root, below, [&](const detail::FolderStep& down) -> Status {
    int next = -1;
    // The second attempt exists for a folder just made: the first open fails with ENOENT, mkdirat
    // makes it, and the loop opens it under the same rules as one that was there before.
    for (int attempt = 0; attempt < 2 && next < 0; ++attempt) {
      next =
          ::openat(folder.fd_, down.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0 || errno != ENOENT || !make) break;
      // Only folders made by this call are listed in `made`. EEXIST means something else took the
      // name in between; the next attempt opens it, and still refuses a link.
      if (::mkdirat(folder.fd_, down.name.c_str(), 0777) == 0) {
        if (made != nullptr) made->emplace_back(down.way);
      } else if (errno != EEXIST) {
        const int error = errno;
        return Status(error, Quoted(down.path) + ": " + SystemErrorText(error));
      }
    }
    // The parent is closed only once the child is open. On failure `folder` still owns the last
    // one reached, and its destructor closes it.
    if (next < 0) return NotUsable(folder.fd_, down.path, down.name, errno, "a folder");
    ::close(folder.fd_);
    folder.fd_ = next;
    folder.path_ = down.path;
    return {};
  });
  if (!walked.ok()) return walked;
  return FolderResult(std::move(folder));
}

std::optional<Folder::Entry> Folder::Stat(std::string_view name) const {
  struct stat info {};
  const std::string entry(name);
  // Every failure of the lookup gives an empty result, not only a missing name.
  if (::fstatat(fd_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  Entry result;
  result.identity = detail::IdentityOf(info);
  result.regular = S_ISREG(info.st_mode);
  result.folder = S_ISDIR(info.st_mode);
  result.link = S_ISLNK(info.st_mode);
  result.links = static_cast<std::uint64_t>(info.st_nlink);
  return result;
}

int Folder::CreateDescriptor(std::string_view name, int* error) const {
  const std::string entry(name);
  int fd = -1;
  do {
    // O_EXCL makes the existence check and the creation one step, so two processes cannot both
    // create the name. The umask narrows 0666.
    fd = ::openat(fd_, entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // `error` is written only on failure.
  if (fd < 0 && error != nullptr) *error = errno;
  return fd;
}

Status Folder::OpenForReading(std::string_view name, File& file) const {
  return OpenRegular(name, O_RDONLY, file);
}

Status Folder::OpenForUpdate(std::string_view name, File& file) const {
  return OpenRegular(name, O_RDWR, file);
}

Status Folder::OpenRegular(std::string_view name, int mode, File& file) const {
  // Closed before anything can fail, so after an error `file` does not still refer to its earlier
  // file.
  file.Close();
  const std::string entry(name);
  int fd = -1;
  do {
    // O_NONBLOCK lets a read-only open of a FIFO return at once; the fstat below then rejects it.
    fd = ::openat(fd_, entry.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return {error, "cannot open " + Quoted(PathOf(name)) + ": " + SystemErrorText(error)};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {EINVAL, Quoted(PathOf(name)) + " is not a regular file"};
  }
  file.fd_ = fd;
  file.error_ = 0;
  file.facts_ = File::Facts{};
  // The size is the one at opening and does not follow later writes.
  file.facts_.size = info.st_size;
  file.facts_.regular = true;
  return {};
}

Status Folder::MoveTo(std::string_view from, const Folder& into, std::string_view to,
                      bool replace) const {
  const std::string source(from), target(to);
  if (replace) {
    if (::renameat(fd_, source.c_str(), into.fd_, target.c_str()) == 0) return {};
  } else {
    // The system checks and renames in one step; a separate look at `to` beforehand would leave a
    // gap in which another process could take the name.
    if (::renameat2(fd_, source.c_str(), into.fd_, target.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    // Fallback where the flag is not supported. Between linkat and unlinkat the file has both
    // names, so its link count is 2 and CheckTrusted would refuse it. Folders cannot be hard
    // linked, so moving one fails here.
    if ((errno == EINVAL || errno == ENOSYS) &&
        ::linkat(fd_, source.c_str(), into.fd_, target.c_str(), 0) == 0) {
      ::unlinkat(fd_, source.c_str(), 0);
      return {};
    }
  }
  // This is the code of the last call that failed: linkat's when the fallback ran, otherwise the
  // rename's.
  const int error = errno;
  return {error, "cannot move " + Quoted(PathOf(from)) + " to " + Quoted(into.PathOf(to)) + ": " +
                     SystemErrorText(error)};
}

Status Folder::Rename(std::string_view from, std::string_view to, bool replace) const {
  const std::string source(from), target(to);
  if (replace) {
    if (::renameat(fd_, source.c_str(), fd_, target.c_str()) == 0) return {};
  } else {
    if (::renameat2(fd_, source.c_str(), fd_, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the flag (NFS, some FUSE): a hard link fails
      // on an existing name in the same way.
      if (::linkat(fd_, source.c_str(), fd_, target.c_str(), 0) == 0) {
        ::unlinkat(fd_, source.c_str(), 0);
        return {};
      }
    }
  }
  const int error = errno;
  return {error, "cannot rename " + Quoted(PathOf(from)) + " to " + Quoted(PathOf(to)) + ": " +
                     SystemErrorText(error)};
}

Status Folder::Remove(std::string_view name) const {
  const std::string entry(name);
  // Without AT_REMOVEDIR, unlinkat refuses a folder.
  if (::unlinkat(fd_, entry.c_str(), 0) == 0) return {};
  const int error = errno;
  return {error, "cannot remove " + Quoted(PathOf(name)) + ": " + SystemErrorText(error)};
}

Status Folder::RemoveFolder(std::string_view name) const {
  const std::string entry(name);
  if (::unlinkat(fd_, entry.c_str(), AT_REMOVEDIR) == 0) return {};
  const int error = errno;
  return {error, "cannot remove " + Quoted(PathOf(name)) + ": " + SystemErrorText(error)};
}

Status Folder::Sync() const {
  // Flushing a file does not by itself secure its name; a new or renamed entry needs its folder
  // flushed as well.
  if (::fsync(fd_) == 0) return {};
  const int error = errno;
  return {error, "cannot flush " + Quoted(path_) + ": " + SystemErrorText(error)};
}

std::vector<std::string> Folder::EntryNames() const {
  std::vector<std::string> names;
  // The listing gets a descriptor of its own: closedir closes it.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An empty list can thus also mean that the folder could not be listed.
  if (fd < 0) return names;
  // fdopendir takes over the descriptor only when it succeeds, so the failure path closes it by
  // hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Status Folder::ReadTrustedFile(std::string_view name, std::size_t limit,
                               std::string& contents) const {
  // Cleared first, so that no failure leaves older contents with the caller.
  contents.clear();
  const std::string path = PathOf(name);
  int fd = -1;
  if (Status status = OpenTrusted(fd_, path, name, O_RDONLY, fd); !status.ok()) return status;
  struct stat info {};
  // Refuses a file already too long before reading it. Should fstat fail, `info` is still zeroed
  // and the loop below alone keeps the limit.
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return {EFBIG, Quoted(path) + " is larger than " + std::to_string(limit) + " bytes"};
  }
  // Never more than the limit, even if the file grows meanwhile.
  contents.reserve(static_cast<std::size_t>(info.st_size));
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      contents.clear();
      return {error, "cannot read " + Quoted(path) + ": " + SystemErrorText(error)};
    }
    if (got == 0) break;
    // With a limit of 100000, reads of 65536 and 34464 bytes just fit; one byte more fails, and
    // nothing is kept.
    if (contents.size() + static_cast<std::size_t>(got) > limit) {
      ::close(fd);
      contents.clear();
      return {EFBIG, Quoted(path) + " is larger than " + std::to_string(limit) + " bytes"};
    }
    contents.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return {};
}

Status Folder::AppendToTrustedFile(std::string_view name, std::string_view text, bool sync) const {
  const std::string path = PathOf(name);
  int fd = -1;
  if (Status status = OpenTrusted(fd_, path, name, O_WRONLY | O_APPEND | O_CREAT, fd);
      !status.ok()) {
    return status;
  }
  Status result;
  ssize_t written = 0;
  do {
    // O_APPEND puts the text at the file's end as of this write, even when another process has
    // appended since the open. Only an interrupted call that wrote nothing is repeated.
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as ENOSPC. The part already written stays in
  // the file.
  if (written != static_cast<ssize_t>(text.size())) {
    const int error = written < 0 ? errno : ENOSPC;
    result = Status(error, "cannot write " + Quoted(path) + ": " + SystemErrorText(error));
  } else if (sync && ::fsync(fd) != 0) {
    const int error = errno;
    result = Status(error, "cannot flush " + Quoted(path) + ": " + SystemErrorText(error));
  }
  // Some file systems, network ones above all, report a failed write only at close. An earlier
  // error takes precedence.
  if (::close(fd) != 0 && result.ok()) {
    const int error = errno;
    result = Status(error, "cannot write " + Quoted(path) + ": " + SystemErrorText(error));
  }
  return result;
}

Status Folder::SyncTrustedFile(std::string_view name) const {
  const std::string path = PathOf(name);
  int fd = -1;
  // Without O_CREAT a missing file fails with ENOENT. fsync covers the file's data whichever
  // descriptor wrote it, including earlier appends made without `sync`.
  if (Status status = OpenTrusted(fd_, path, name, O_WRONLY, fd); !status.ok()) return status;
  Status result;
  if (::fsync(fd) != 0) {
    const int error = errno;
    result = Status(error, "cannot flush " + Quoted(path) + ": " + SystemErrorText(error));
  }
  ::close(fd);
  return result;
}

}  // namespace spinvert::platform
