/*
 * Answers questions about paths, files, folders, processes, signals and the terminal through POSIX
 * and Linux calls. Failures come back as errno codes, or as an empty value, false or -1 where the
 * result has another type. A File owns one descriptor: Open or Create sets it and the facts about
 * the file, the reads and writes then go by offset, so the descriptor's own position carries no
 * meaning between calls, and Close gives it up. Data is shared across calls in three places: the
 * cache of volume labels, the filter on standard error, and the interrupt handler with the signal
 * actions it replaced.
 */
#include "platform/platform.h"

#include "platform/console.h"
#include "platform/descriptor.h"
#include "platform/platform_internal.h"
#include "platform/stat_identity.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace spinvert::platform {

// Asks lstat, which looks at the link itself, so a link whose target is gone still counts. A
// missing path is simply false.
bool IsSymbolicLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Follows links, so a link to a file counts and a dangling one does not. Anything but a folder
// passes, a FIFO or a device too.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The size of what a link leads to; nothing when the path cannot be looked up, so an empty file
// (0) stays distinct from a missing one.
std::optional<std::int64_t> FileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

namespace {

// Gives the stamp in local time. tm counts years from 1900 and months from 0: March 2024 arrives
// as 124 and 2 and is passed on as 2024 and 3. -1 means the time has no local form.
std::int32_t DosStampOf(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return -1;
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
}

}  // namespace

// -1 stands both for a path that cannot be looked up and for a time that DosStampOf cannot
// convert.
std::int32_t FileDateStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return DosStampOf(info.st_mtime);
}

std::string FileModifiedIso8601(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return LocalTimeIso8601(info.st_mtime);
}

// Joins the local date and time with the zone's offset. An offset of -12600 seconds gives 210
// minutes, so the text ends in "-03:30". The sign is taken from the offset itself because the
// minutes are counted without it. Empty when the time cannot be converted.
std::string LocalTimeIso8601(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return {};
  // Seconds east of UTC as they were at that moment, daylight saving included, not as they are
  // today.
  const long offset = local.tm_gmtoff;
  // Offsets lie within a day; the bounds only tell the compiler so.
  const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

namespace {

// The label of the block device `device`, from the names in
// /dev/disk/by-label (udev escapes blanks and other bytes as \xNN).
std::string LabelOfDevice(dev_t device) {
  // With an error code the iterator does not throw: a system without this folder just ends the
  // loop at once and gives an empty label.
  std::error_code error;
  const fs::path labels = "/dev/disk/by-label";
  for (fs::directory_iterator it(labels, error), end; !error && it != end; it.increment(error)) {
    struct stat node {};
    // stat follows the link to the device node. st_rdev is the device the node stands for; st_dev
    // would be the file system that holds the node.
    if (::stat(it->path().c_str(), &node) != 0 || !S_ISBLK(node.st_mode) ||
        node.st_rdev != device) {
      continue;
    }
    const std::string name = it->path().filename().string();
    std::string label;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // An escape takes four characters. In "My\x20Disk" the backslash is at 2, the digits "20" at
      // 4 give a blank, and i moves to 5 so that the loop goes on at "D".
      if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
        label += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        label += name[i];
      }
    }
    return label;
  }
  return {};
}

}  // namespace

// Looks the device up once and keeps the answer for the life of the process, an empty label too. A
// volume renamed meanwhile keeps its old label here.
std::string VolumeLabelOfDevice(std::uint64_t device) {
  // Looking the label up reads a folder; songs mostly share a few volumes.
  static std::mutex mutex;
  static std::map<std::uint64_t, std::string> labels;
  const std::lock_guard lock(mutex);
  auto found = labels.find(device);
  if (found == labels.end()) {
    // The folder is read with the lock held, so threads asking for the same device wait for one
    // lookup instead of each doing their own.
    found = labels.emplace(device, LabelOfDevice(static_cast<dev_t>(device))).first;
  }
  return found->second;
}

// The st_dev of a file is the number its volume's block device carries as st_rdev, which is what
// LabelOfDevice compares.
std::string VolumeLabel(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  return VolumeLabelOfDevice(file.st_dev);
}

std::optional<std::string> ShortPathName(const std::string& /*path*/) {
  // POSIX file systems have no 8.3 names.
  return std::nullopt;
}

std::int64_t CurrentProcessId() {
  return ::getpid();
}

std::uint32_t CurrentUserId() {
  return static_cast<std::uint32_t>(::geteuid());
}

// Follows links and counts folders. Every failure of stat is false, also a folder on the way that
// may not be searched.
bool PathExists(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0;
}

// The comparison with the narrowed id keeps out numbers too big for pid_t: where that has 32 bits,
// 4294967297 would turn into process 1.
bool ProcessExists(std::int64_t pid) {
  // 0 and negative ids address process groups: they must never reach kill().
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  // Signal 0 sends nothing and only checks. A refusal (EPERM) still proves that the process is
  // there; only ESRCH says it is not.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Lets go of any file held before, then opens and records the facts. The facts are filled in only
// on success, so they count only after a result of 0.
int File::Open(const std::string& path, Mode mode) {
  Close();
  // O_NONBLOCK: opening a FIFO named as a song must not wait for a writer.
  // It changes nothing for regular files.
  const int flags = (mode == Mode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  do {
    fd_ = ::open(path.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return error_ = errno;
  // Asked of the descriptor and not of the path, so the facts belong to the file really opened
  // even if the name has changed hands since.
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // Saved first, since the close inside Close() may set errno anew.
    const int error = errno;
    Close();
    return error_ = error;
  }
  // open() accepts a folder for reading, so it has to be turned away here; for writing the system
  // refuses by itself.
  if (S_ISDIR(info.st_mode)) {
    Close();
    return error_ = EISDIR;
  }
  facts_.size = static_cast<std::int64_t>(info.st_size);
  facts_.date_stamp = DosStampOf(info.st_mtime);
  facts_.modified = static_cast<std::int64_t>(info.st_mtime);
  facts_.device = static_cast<std::uint64_t>(info.st_dev);
  facts_.regular = S_ISREG(info.st_mode);
  return error_ = 0;
}

// Finds the first offset from `offset` on that holds data. With data in the first 4096 bytes of a
// 1048576-byte file and a hole after them, asking at 8192 gives 1048576.
std::int64_t File::NextDataAt(std::int64_t offset) {
#ifdef SEEK_DATA
  // The descriptor's own position is free to move: reads go by offset.
  const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return data > offset ? data : offset;
  if (errno == ENXIO) {
    // No data from `offset` on: a hole up to the end, or already past it.
    struct stat info {};
    if (::fstat(fd_, &info) == 0) return info.st_size > offset ? info.st_size : offset;
  }
#endif
  // Without SEEK_DATA, or on another error, the offset counts as data. That costs only time, as a
  // hole reads as zeros.
  return offset;
}

// Goes on until `size` bytes are in or the file ends, so a smaller count means the end was
// reached. An error gives -1 even when some bytes had already arrived.
std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset) + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

// Writes all of `size` or returns an errno code; after a failure the first part may already be in
// the file.
int File::WriteAt(std::int64_t offset, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset) + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return error_ = errno;
    }
    // A write of nothing without an error would repeat forever, so it is made one.
    if (put == 0) return error_ = EIO;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// Asks the system each time; facts_.size stays what it was when the file was opened.
std::int64_t File::Size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error_ = errno;
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

// Can lengthen as well as cut: the added part reads as zeros.
int File::Truncate(std::int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return error_ = errno;
  return 0;
}

int File::Close() {
  if (fd_ < 0) return 0;
  // Linux frees the number even when close reports an error, so fd_ is cleared in every case. A
  // second close could hit a file opened since under the same number.
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0 && errno != EINTR) return error_ = errno;
  return 0;
}

int File::Create(const std::string& path) {
  Close();
  do {
    // O_EXCL makes an existing name fail with EEXIST instead of being overwritten. With 0600 only
    // the owner may open the file until SetModeAndOwner sets other rights.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return error_ = errno;
  facts_ = Facts{};
  facts_.regular = true;
  return error_ = 0;
}

// Lets the kernel copy with copy_file_range and falls back to reading and writing blocks where
// that is not possible. Neither descriptor's position moves. A length of 0 does nothing.
int File::CopyFrom(File& from, std::int64_t offset, std::int64_t to_offset, std::int64_t length) {
  loff_t in = offset, out = to_offset;
  while (length > 0) {
    const ssize_t copied =
        ::copy_file_range(from.fd_, &in, fd_, &out, static_cast<std::size_t>(length), 0);
    if (copied < 0 && errno == EINTR) continue;
    // The call may copy less than asked; it has moved `in` and `out` itself, so only the length is
    // left to adjust.
    if (copied > 0) {
      length -= copied;
      continue;
    }
    if (copied == 0) return error_ = EIO;  // the source ended early
    // These four codes mean the call cannot serve this pair of files; any other is a real failure.
    // The fallback starts where `in` and `out` stand, so nothing is copied twice.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
      return error_ = errno;
    // Across file systems, or a kernel or file system without the call.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 20)));
    // Runs until the length is 0, which ends the outer loop as well.
    while (length > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, block.size()));
      const std::int64_t got = from.ReadAt(in, block.data(), want);
      // The failure is recorded in `from`; it is taken over so that the caller needs to ask only
      // this file.
      if (got < 0) return error_ = from.error();
      if (got == 0) return error_ = EIO;
      if (const int error = WriteAt(out, block.data(), static_cast<std::size_t>(got)); error != 0)
        return error;
      in += got;
      out += got;
      length -= got;
    }
  }
  return 0;
}

int File::SetModifiedTime(std::int64_t ns) {
  // The first entry, the access time, is left alone. 1700000000250000000 ns splits into 1700000000
  // seconds and 250000000 ns.
  const struct timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  if (::futimens(fd_, times) != 0) return error_ = errno;
  return 0;
}

// Brings the contents to the disk. The name of a new or renamed file is the folder's matter: see
// SyncFolder.
int File::Sync() {
  if (::fsync(fd_) != 0) return error_ = errno;
  return 0;
}

int File::SetModeAndOwner(std::uint32_t mode, std::uint32_t owner, std::uint32_t group) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return error_ = errno;
  // Only call chown when the owner differs: an ordinary user may not give
  // files away, but needs not to for their own files.
  if ((info.st_uid != owner || info.st_gid != group) &&
      ::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
    return error_ = errno;
  }
  // Comes after the change of owner, which may clear the set-user-id and set-group-id bits. The
  // mask drops the file type: 0100644 becomes 0644.
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) return error_ = errno;
  return 0;
}

using detail::IdentityOf;

std::optional<FileIdentity> IdentifyFile(const std::string& path, int* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  return IdentityOf(info);
}

// Works through the descriptor, so it still answers when the file has been renamed or removed.
// `error` may be null and is written only on failure.
std::optional<FileIdentity> IdentifyOpenFile(const File& file, int* error) {
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  return IdentityOf(info);
}

namespace {

// The path the system keeps for the file open at `fd` (its /proc link),
// empty where there is no such link or the file has lost its name.
std::string NameOfDescriptor(int fd) {
  // The link may also hold text that is no path, which the test for a leading "/" below turns
  // away; the caller then asks realpath.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string name(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), name.data(), name.size());
    if (got < 0) return {};
    // readlink cuts a long name without saying so and adds no terminator. Only a result shorter
    // than the buffer is surely whole; otherwise the buffer doubles, 256 to 512 and on.
    if (static_cast<std::size_t>(got) < name.size()) {
      name.resize(static_cast<std::size_t>(got));
      break;
    }
    name.resize(name.size() * 2);
  }
  // A file removed meanwhile reads "<old path> (deleted)"; a file whose
  // name really ends so takes the slow way below, which is as right.
  if (name.empty() || name.front() != '/' || name.ends_with(" (deleted)")) return {};
  return name;
}

}  // namespace

std::optional<std::string> ResolvedPath(const std::string& path) {
#ifdef O_PATH
  // One walk of the path, where realpath reads the link of every folder on
  // the way, each from the root again: a handle to the file itself (no
  // right to read it needed) and the name the system keeps for it.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A failed open settles nothing yet: realpath below tries on its own, and its answer decides.
  if (fd >= 0) {
    std::string name = NameOfDescriptor(fd);
    ::close(fd);
    if (!name.empty()) return name;
  }
#endif
  // Given no buffer, realpath allocates one, which has to go back through free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// An empty folder name means the current one. Errors are not reported: the names found up to then
// are returned, in no set order.
std::vector<std::string> FolderEntryNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end;
       !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Unlike FolderEntryNames this tells a folder that cannot be opened (nothing, with the code in
// `error`) from an empty one.
std::optional<std::vector<ListedEntry>> ListFolder(const std::string& folder, int* error) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    ListedEntry entry{std::string(name), ListedEntry::Kind::kOther};
    // The type comes with the entry and saves a stat for each. Links, and entries whose type the
    // file system does not give, are kUnknown; pipes, sockets and devices stay kOther.
    if (item->d_type == DT_DIR) {
      entry.kind = ListedEntry::Kind::kFolder;
    } else if (item->d_type == DT_REG) {
      entry.kind = ListedEntry::Kind::kFile;
    } else if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
      entry.kind = ListedEntry::Kind::kUnknown;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

#if defined(__GLIBC__)
namespace {

struct StandardErrorFilter {
  std::vector<std::string> dropped;
};

// The filter in use. It is never freed: the stream may be written until the
// very end of the process, after static objects are gone.
StandardErrorFilter* installed_filter = nullptr;

// Gets what is printed to the replaced stderr and swallows a text equal to one on the list. The
// comparison is with the whole write, so a text printed in pieces is not recognized.
ssize_t WriteFiltered(void* cookie, const char* data, size_t size) {
  const auto* filter = static_cast<const StandardErrorFilter*>(cookie);
  const std::string_view text(data, size);
  for (const std::string& dropped : filter->dropped) {
    // Reported as fully written, so the stream sees no error.
    if (text == dropped) return static_cast<ssize_t>(size);
  }
  size_t done = 0;
  while (done < size) {
    // Goes to the descriptor: printing to stderr here would come straight back into this function.
    const ssize_t wrote = ::write(STDERR_FILENO, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(wrote);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

// Replaces stderr by a stream that ends in WriteFiltered. When the stream cannot be made, stderr
// stays as it was and the result is false.
bool DropStandardErrorTexts(std::vector<std::string> texts) {
  auto* filter = new StandardErrorFilter{std::move(texts)};
  FILE* stream = ::fopencookie(filter, "w", {nullptr, &WriteFiltered, nullptr, nullptr});
  if (stream == nullptr) {
    delete filter;
    return false;
  }
  installed_filter = filter;
  // Unbuffered, so that every fprintf arrives as one write and nothing
  // waits for the next line.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  // Sends out what the old stream still holds before the new one takes over, so the order of texts
  // is kept.
  std::fflush(stderr);
  stderr = stream;
  return true;
}
#else
bool DropStandardErrorTexts(std::vector<std::string> texts) {
  (void)texts;
  // Tells the caller that nothing will be dropped.
  return false;
}
#endif

void StopThisProcess() {
  ::raise(SIGSTOP);
}

// Replaces an existing target in one step; between file systems it fails with EXDEV.
int RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameFileNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Any other code is the answer itself, EEXIST for a taken name among them; only these two say
  // that the flag or the call is not there.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag (NFS, some FUSE): a hard link fails on
  // an existing name in the same way.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int AppendToFile(const std::string& path, const std::string& text) {
  // With O_APPEND the system finds the end and writes in one step, so text added by another
  // process meanwhile is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text.data(), text.size());
  // The write's errno is read before close can change it; a close error counts only when the write
  // went well.
  int result = written == static_cast<ssize_t>(text.size()) ? 0 : (written < 0 ? errno : EIO);
  if (::close(fd) != 0 && result == 0) result = errno;
  return result;
}

// Removes the name, and of a link only the link. A process that has the file open can go on using
// it.
int RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// Makes created, renamed and removed names in the folder last through a crash, which syncing the
// files themselves does not promise.
int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

// --- Writing in place beside other writers --------------------------------

int LockWholeFile(File& file, int wait_ms) {
  // Zeroed because l_pid has to be 0 for this kind of lock. It belongs to the open file and not to
  // the process, so two Files of one process shut each other out, and it ends when the descriptor
  // is closed.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  constexpr int kStepMs = 10;
  // Tries at least once, even with wait_ms 0. With 25 it tries at 0, 10, 20 and 30 ms and then
  // gives up.
  for (int waited = 0;; waited += kStepMs) {
    if (::fcntl(file.descriptor(), F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
    if (waited >= wait_ms) return EWOULDBLOCK;
    ::usleep(kStepMs * 1000);
  }
}

int AppendAtEnd(File& file, const void* data, std::size_t size, std::int64_t* at,
                std::size_t* written) {
  *at = -1;
  *written = 0;
  const int fd = file.descriptor();
  // Kept so that the flags can be put back exactly as they were.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return errno;
  ssize_t put = 0;
  do {
    put = ::write(fd, data, size);
  } while (put < 0 && errno == EINTR);
  // Read at once, because the calls that follow may change errno.
  int error = put < 0 ? errno : 0;
  // After an append the descriptor's offset is the end of what it wrote.
  const off_t end = put > 0 ? ::lseek(fd, 0, SEEK_CUR) : 0;
  // The file's other calls write at offsets (pwrite), which O_APPEND would
  // turn into appends.
  if (::fcntl(fd, F_SETFL, flags) != 0 && error == 0) error = errno;
  if (put > 0) {
    *written = static_cast<std::size_t>(put);
    // If 200 bytes went to the end of a 1000-byte file, the offset is now 1200 and *at becomes
    // 1000. It stays -1 when the place is not known.
    if (end >= put) *at = static_cast<std::int64_t>(end) - put;
  }
  // A short write to a file means the device took no more.
  if (error == 0 && *written < size) error = ENOSPC;
  // An error can come together with *written above 0: that part is in the file.
  return error;
}

// --- Editing a file in place ----------------------------------------------

std::int64_t LinkCount(const File& file, int* error) {
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  return static_cast<std::int64_t>(info.st_nlink);
}

// Names with the same key count as the same name. Only A to Z are folded: "Ab.MP3" gives "ab.mp3",
// while the bytes of other UTF-8 letters stay as they are.
std::string NameClashKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// --- Descriptors ---------------------------------------------------------

int OpenReadDescriptor(const std::string& path) {
  int fd = -1;
  do {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open. A folder opens too, for
    // DescribeDescriptor to tell.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::optional<DescriptorFacts> DescribeDescriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  DescriptorFacts facts;
  facts.size = static_cast<std::int64_t>(st.st_size);
  facts.regular = S_ISREG(st.st_mode);
  facts.folder = S_ISDIR(st.st_mode);
  // Set for regular files and folders as well, where it says "a special file"; look at those two
  // flags before using it.
  facts.kind = S_ISFIFO(st.st_mode)                         ? "a named pipe"
               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
               : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                            : "a special file";
  return facts;
}

void AdviseLargePages(void* begin, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  // Rounds the start up and the end down to 2 MiB, so only whole large pages inside the range are
  // named. A range from 3 to 9 MiB gives 4 to 8 MiB; one without a whole page gives nothing.
  const std::uintptr_t from = (first + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (first + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// One read, which may bring less than asked; 0 is the end of the file and -1 leaves the reason in
// errno. File::ReadAt is the one that loops.
std::int64_t ReadDescriptorAt(int fd, std::int64_t offset, void* buffer, std::size_t size) {
  ssize_t got = 0;
  do {
    got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

// One write, which may take less than asked; going on with the rest is up to the caller.
std::int64_t WriteDescriptorAt(int fd, std::int64_t offset, const void* buffer, std::size_t size) {
  ssize_t put = 0;
  do {
    put = ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  return put;
}

int TruncateDescriptor(int fd, std::int64_t size) {
  int result = 0;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result;
}

std::int64_t NextDataOfDescriptor(int fd, std::int64_t offset, std::int64_t end) {
#ifdef SEEK_DATA
  const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return data;
  // No data from `offset` on, so everything up to `end` can be skipped.
  if (errno == ENXIO) return end;
#else
  (void)fd;
  (void)end;
#endif
  return offset;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

// --- The console ----------------------------------------------------------

namespace {

void (*interrupt_handler)() = nullptr;
// The actions in force before CatchInterrupts, for ReleaseInterrupts to put back.
struct sigaction old_int {};
struct sigaction old_term {};

// Runs inside a signal, so the function given to CatchInterrupts may do only what is allowed
// there: no locks, no allocation, no printing through streams.
extern "C" void OnSignal(int) {
  if (interrupt_handler != nullptr) interrupt_handler();
}

}  // namespace

void CatchInterrupts(void (*on_interrupt)()) {
  // Set before the actions are installed, so that a signal arriving right after finds it.
  interrupt_handler = on_interrupt;
  // No SA_RESTART among the flags: a blocking call cut short by the signal may return EINTR, which
  // the retry loops above expect.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);
}

// Belongs after CatchInterrupts, which saves the actions that are put back here.
void ReleaseInterrupts() {
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
}

// New threads inherit the mask of the thread that starts them. Those started in `start` therefore
// begin with signals blocked, and signals go to other threads.
void WithSignalsBlocked(const std::function<void()>& start) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  // Restores the mask on the way out, also when `start` throws.
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&before};
  start();
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

// 0 means that the width is unknown, as when standard error is a file or a pipe.
int TerminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

void UseUtf8Console() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace spinvert::platform
