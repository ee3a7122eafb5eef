// platform.h on Windows: UTF-8 paths inside, the wide-character calls at the
// system. File keeps a descriptor of the C library (for the callers that
// read and write through one) over a handle opened with CreateFileW; every
// file is opened sharing read, write and delete, so another program may
// read it and a part file may be renamed while it is open.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/console.h"
#include "platform/descriptor.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace spinvert::platform {

namespace detail {

// Converts in two calls, the first for the length and the second for the text. The length is
// passed in, so no terminator is counted. Empty text returns early because the call treats a
// length of 0 as an error.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The way back, with the same two calls and the same early return for empty text.
std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

// Paths below 248 units (MAX_PATH is 260) pass unchanged, as do those already prefixed. Longer
// ones are made full first: behind the prefix the system no longer resolves "..", relative parts
// or "/". An empty path means the current folder.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path.empty() ? std::string(".") : path);
  // Short paths go as they are: the system resolves them the usual way.
  if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // When the full path cannot be had, the path goes on as it is and the call that uses it reports
  // the error.
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // The first call counts the terminator and the second does not, so this drops the spare unit at
  // the end.
  full.resize(length);
  // A network path has a prefix of its own in place of its two leading backslashes:
  // "\\server\share\a" becomes "\\?\UNC\server\share\a".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Folds many Windows codes into the few errno codes that callers also get on POSIX. A code not
// listed here comes out as EIO, so add a case when a caller has to tell it apart.
int ErrnoOf(std::uint32_t windows_error) {
  switch (windows_error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    // A missing folder on the way gives ENOTDIR, a missing last name ENOENT; code that asks
    // whether something is not there has to consider both.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return ENOTDIR;
    // A file held or locked by another program looks the same to callers as one without
    // permission.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

// Call it right after the failed call, since any other system call in between may replace the
// code.
int LastErrno() {
  return ErrnoOf(::GetLastError());
}

}  // namespace detail

using detail::kShareAll;
using detail::LastErrno;
using detail::SystemPath;

namespace {

// 100-ns steps between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kEpochSteps = 116444736000000000;

// Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
std::int64_t StepsOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Goes through the zone's rules for the date in question, so a summer time gets summer time even
// when asked for in winter.
std::optional<SYSTEMTIME> LocalTimeOf(const FILETIME& time) {
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&time, &utc)) return std::nullopt;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  return local;
}

// SYSTEMTIME holds the full year and counts months from 1, so the values pass without the shifts
// that tm needs. -1 means the time could not be converted.
std::int32_t DosStampOf(const FILETIME& time) {
  const std::optional<SYSTEMTIME> local = LocalTimeOf(time);
  if (!local) return -1;
  return PackDosDateTime(local->wYear, local->wMonth, local->wDay, local->wHour, local->wMinute,
                         local->wSecond);
}

// The descriptor keeps owning the handle, so the result is for use only and must not be closed. A
// negative descriptor gives the invalid handle, on which the system calls fail.
HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Wraps `handle` in a descriptor of the C library (binary); -1 with the
// handle closed when that fails.
int DescriptorOf(HANDLE handle, bool read_only) {
  // On success the descriptor owns the handle and _close() closes both, which is why only a
  // failure closes it here. _O_BINARY keeps the C library from translating line ends.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   _O_BINARY | (read_only ? _O_RDONLY : 0));
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

// Reads size, times and attributes by name, without opening the file for reading.
bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// Builds the identity POSIX code gets from stat: the volume's serial number stands for the device
// and the file index for the inode.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
  // From 100-ns steps since 1601 to nanoseconds since 1970: 116444736010000000 leaves 10000000
  // steps, which is 1000000000 ns or one second.
  id.modified_ns = (StepsOf(info.ftLastWriteTime) - kEpochSteps) * 100;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Windows has no mode bits, so they are made up from two attributes: a writable folder gets
  // 040755, a read-only file 0100444. SetModeAndOwner reads the write bit back out of such a mode.
  id.mode = (folder ? 0040000u : 0100000u) | (read_only ? 0444u : 0644u) | (folder ? 0111u : 0u);
  return id;
}

// Reads or writes at `offset` through the handle, as pread and pwrite do.
bool TransferAt(HANDLE handle, std::int64_t offset, void* buffer, DWORD size, DWORD* done,
                bool write) {
  // On these synchronous handles the structure only carries the offset, split in two halves:
  // 4294967301 becomes Offset 5 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  if (write) return ::WriteFile(handle, buffer, size, done, &at) != 0;
  if (::ReadFile(handle, buffer, size, done, &at) != 0) return true;
  // A read that starts at or past the end fails with this code when an offset is given. It is
  // turned into success with 0 bytes, which the callers take as the end of the file.
  if (::GetLastError() == ERROR_HANDLE_EOF) {
    *done = 0;
    return true;
  }
  return false;
}

}  // namespace

// Asks about the name itself without following it. Any reparse point counts, so a junction does
// too.
bool IsSymbolicLink(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  // The failure value has all bits set, so it has to be ruled out before a single bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::int64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

// -1 stands both for a file whose facts cannot be read and for a time without a local form.
std::int32_t FileDateStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return -1;
  return DosStampOf(data.ftLastWriteTime);
}

namespace {

// A time as local ISO 8601 with its offset from UTC, as the POSIX build
// writes it.
std::string LocalIso8601(const FILETIME& time) {
  const std::optional<SYSTEMTIME> local = LocalTimeOf(time);
  FILETIME local_time;
  // Empty when one of the conversions fails; callers pass that on as "not known".
  if (!local || !::SystemTimeToFileTime(&*local, &local_time)) return {};
  // The offset in force at that time, to the minute.
  const std::int64_t offset_s = (StepsOf(local_time) - StepsOf(time)) / 10'000'000;
  const int minutes = static_cast<int>(((offset_s < 0 ? -offset_s : offset_s) / 60) % (24 * 60));
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local->wYear,
                local->wMonth, local->wDay, local->wHour, local->wMinute, local->wSecond,
                offset_s < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

}  // namespace

std::string FileModifiedIso8601(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return {};
  return LocalIso8601(data.ftLastWriteTime);
}

std::string LocalTimeIso8601(std::int64_t seconds) {
  // Turns Unix seconds into FILETIME steps: 0 gives 116444736000000000 and 1 gives
  // 116444736010000000. The two casts below then keep the low and the high 32 bits.
  const auto steps = static_cast<std::uint64_t>(seconds * 10'000'000 + kEpochSteps);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(steps);
  time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return LocalIso8601(time);
}

namespace {

// Guards `labels`, which VolumeLabel and VolumeLabelOfDevice both fill.
std::mutex label_mutex;
// Volume serial numbers (File::Facts::device) and their labels.
std::map<std::uint64_t, std::string> labels;

// The label and serial number of the volume whose root is `root`.
bool ReadVolume(const std::wstring& root, std::string& label, std::uint64_t& serial) {
  // The root has to end in a backslash. The serial number is the one IdentityOf takes as the
  // device, so a file's facts can be used as the key. Fails for a drive without a disk in it.
  wchar_t name[MAX_PATH + 1] = {};
  DWORD number = 0;
  if (!::GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, &number, nullptr, nullptr, nullptr,
                               0)) {
    return false;
  }
  label = detail::Utf8(name);
  serial = number;
  return true;
}

}  // namespace

// Finds the root of the volume that holds the path and reads its label afresh on each call. The
// result also goes into `labels`, so that VolumeLabelOfDevice knows volumes that have no drive
// letter.
std::string VolumeLabel(const std::string& path) {
  const std::wstring wide = SystemPath(path);
  wchar_t root[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1)) return {};
  std::string label;
  std::uint64_t serial = 0;
  if (!ReadVolume(root, label, serial)) return {};
  // Locked only now, so a slow drive does not hold up the other threads while it is read.
  const std::lock_guard lock(label_mutex);
  // Overwrites an older label; the search through the drive letters leaves a known one as it is.
  labels[serial] = label;
  return label;
}

// Answers from `labels`, or else reads the volumes of all drive letters under the lock and looks
// again. A device that is still not found gives an empty label and is not remembered, so the next
// call searches anew.
std::string VolumeLabelOfDevice(std::uint64_t device) {
  const std::lock_guard lock(label_mutex);
  if (const auto found = labels.find(device); found != labels.end()) return found->second;
  // Each drive letter's volume once; songs mostly share a few.
  const DWORD drives = ::GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    // Bit 0 stands for A. A mask of 12 has bits 2 and 3 set, so only C and D are read.
    if ((drives & (1u << letter)) == 0) continue;
    const std::wstring root = {static_cast<wchar_t>(L'A' + letter), L':', L'\\'};
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
    std::string label;
    std::uint64_t serial = 0;
    if (ReadVolume(root, label, serial)) labels.emplace(serial, label);
  }
  const auto found = labels.find(device);
  return found != labels.end() ? found->second : std::string();
}

// Asks for the size first, then for the name. The path has to exist; otherwise there is nothing to
// return.
std::optional<std::string> ShortPathName(const std::string& path) {
  const std::wstring wide = SystemPath(path);
  const DWORD size = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring short_name(size, L'\0');
  const DWORD length = ::GetShortPathNameW(wide.c_str(), short_name.data(), size);
  // The size counts the terminator and the length does not, so a length that is not smaller means
  // the name grew between the two calls.
  if (length == 0 || length >= size) return std::nullopt;
  short_name.resize(length);
  if (short_name.starts_with(L"\\\\?\\")) short_name.erase(0, 4);
  return detail::Utf8(short_name);
}

std::int64_t CurrentProcessId() {
  return static_cast<std::int64_t>(::GetCurrentProcessId());
}

std::uint32_t CurrentUserId() {
  return 0;  // Windows names users by security ids; nothing compares them here
}

// Counts files and folders alike; any failure to read the attributes is taken as "not there".
bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ProcessExists(std::int64_t pid) {
  // Process ids have 32 bits here. Without the upper bound 4294967297 would be cut to 1 and ask
  // about another process.
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  // The weakest right that still allows reading the exit code, so that it is granted for more
  // processes.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's
  DWORD code = 0;
  // A process that has ended can still be opened while somebody holds a handle to it, so opening
  // alone proves nothing and the exit code decides.
  const bool running = ::GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// Lets go of any file held before, then opens, records the facts and wraps the handle in a
// descriptor. The facts are set only on success.
int File::Open(const std::string& path, Mode mode) {
  Close();
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // CreateFileW refuses a folder as "access denied", which would come out as EACCES; the test
  // gives EISDIR, as on POSIX. When the attributes cannot be read, the open below reports why.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return error_ = EISDIR;
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE handle = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return error_ = LastErrno();
  BY_HANDLE_FILE_INFORMATION info;
  // Asked while the handle is still ours: DescriptorOf takes it over, and closes it if that fails.
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  fd_ = DescriptorOf(handle, mode == Mode::kRead);
  if (fd_ < 0) return error_ = EMFILE;
  facts_ = Facts{};
  // Something open that has no such facts, a device for instance, is still a success; its facts
  // keep their defaults.
  if (known) {
    const FileIdentity id = IdentityOf(info);
    facts_.size = id.size;
    facts_.date_stamp = DosStampOf(info.ftLastWriteTime);
    // Whole seconds since 1970, the unit of st_mtime.
    facts_.modified = (StepsOf(info.ftLastWriteTime) - kEpochSteps) / 10'000'000;
    facts_.device = id.device;
  }
  facts_.regular = disk;
  return error_ = 0;
}

std::int64_t File::NextDataAt(std::int64_t offset) {
  return offset;  // holes are not looked for here: every byte is read
}

// Goes on until `size` bytes are in or the file ends, so a smaller count means the end was
// reached. Any error gives -1, with the reason in error_.
std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // The system call counts in 32 bits, so large requests go in pieces of at most 1 GiB: 2.5 GiB
    // take at least three reads.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!TransferAt(HandleOf(fd_), offset + static_cast<std::int64_t>(done), bytes + done, want,
                    &got, false)) {
      error_ = LastErrno();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

// Returns 0 only when everything is written; after an error the first part may already be in the
// file.
int File::WriteAt(std::int64_t offset, const void* buffer, std::size_t size) {
  // TransferAt has one buffer parameter for both directions. When writing it only reads from it,
  // so dropping const changes nothing.
  auto* bytes = const_cast<char*>(static_cast<const char*>(buffer));
  std::size_t done = 0;
  while (done < size) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!TransferAt(HandleOf(fd_), offset + static_cast<std::int64_t>(done), bytes + done, want,
                    &put, true)) {
      return error_ = LastErrno();
    }
    // No progress and no error would loop forever, so it ends as EIO.
    if (put == 0) return error_ = EIO;
    done += put;
  }
  return 0;
}

// Asks the system now; facts_.size stays what it was at Open.
std::int64_t File::Size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(HandleOf(fd_), &size)) {
    error_ = LastErrno();
    return -1;
  }
  return size.QuadPart;
}

int File::Truncate(std::int64_t size) {
  // Sets the end directly, without moving the file pointer there first. A size beyond the present
  // end lengthens the file.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(HandleOf(fd_), FileEndOfFileInfo, &end, sizeof end))
    return error_ = LastErrno();
  return 0;
}

int File::Close() {
  if (fd_ < 0) return 0;
  // Closes the handle beneath as well. fd_ is cleared whatever the result, so a second Close does
  // nothing.
  const int result = ::_close(fd_);
  fd_ = -1;
  if (result != 0) return error_ = errno;
  return 0;
}

// CREATE_NEW fails when the name exists, and the caller sees EEXIST. The new file gets the
// permissions its folder hands down.
int File::Create(const std::string& path) {
  Close();
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return error_ = LastErrno();
  fd_ = DescriptorOf(handle, false);
  if (fd_ < 0) return error_ = EMFILE;
  facts_ = Facts{};
  facts_.regular = true;
  return error_ = 0;
}

// Copies through a buffer of at most 1 MiB, by offsets in both files. A length of 0 copies nothing
// and gives 0.
int File::CopyFrom(File& from, std::int64_t offset, std::int64_t to_offset, std::int64_t length) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 20)));
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, block.size()));
    const std::int64_t got = from.ReadAt(offset, block.data(), want);
    // The reason is kept in `from`; it is taken over so that the caller needs to ask only this
    // file.
    if (got < 0) return error_ = from.error();
    if (got == 0) return error_ = EIO;  // the source ended early
    if (const int error = WriteAt(to_offset, block.data(), static_cast<std::size_t>(got));
        error != 0)
      return error;
    // Moves on by what was really read, so a short read leaves no gap in the copy.
    offset += got;
    to_offset += got;
    length -= got;
  }
  return 0;
}

int File::SetModifiedTime(std::int64_t ns) {
  // Steps are 100 ns long and anything finer is lost: 1234 ns becomes 12 steps, or 1200 ns.
  const std::int64_t steps = ns / 100 + kEpochSteps;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) >> 32);
  // The two null pointers leave the times of creation and last access as they are.
  if (!::SetFileTime(HandleOf(fd_), nullptr, nullptr, &time)) return error_ = LastErrno();
  return 0;
}

// Needs a handle that may write: on a file opened with Mode::kRead the system refuses, which gives
// EACCES.
int File::Sync() {
  if (!::FlushFileBuffers(HandleOf(fd_))) return error_ = LastErrno();
  return 0;
}

int File::SetModeAndOwner(std::uint32_t mode, std::uint32_t owner, std::uint32_t group) {
  // A replacement inherits the folder's permissions (ACLs); only the
  // read-only attribute is carried over.
  (void)owner;
  (void)group;
  // Read first because the call below sets the whole structure; the times go back as they came.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(HandleOf(fd_), FileBasicInfo, &basic, sizeof basic))
    return error_ = LastErrno();
  // The owner's write bit decides: 0444 makes the file read-only, 0644 does not.
  const bool read_only = (mode & 0200u) == 0;
  DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (read_only) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == basic.FileAttributes) return 0;
  // An attribute value of 0 means "leave unchanged" to the system. Clearing the last attribute
  // therefore needs FILE_ATTRIBUTE_NORMAL, or the file would stay read-only.
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(HandleOf(fd_), FileBasicInfo, &basic, sizeof basic))
    return error_ = LastErrno();
  return 0;
}

// Follows links, and takes folders too, which CreateFileW opens only with
// FILE_FLAG_BACKUP_SEMANTICS.
std::optional<FileIdentity> IdentifyFile(const std::string& path, int* error) {
  // No access asked: the facts of a file another program holds open.
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = LastErrno();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  // Taken before CloseHandle, which may replace the last error.
  const int code = known ? 0 : LastErrno();
  ::CloseHandle(handle);
  if (!known) {
    if (error != nullptr) *error = code;
    return std::nullopt;
  }
  return IdentityOf(info);
}

// Goes by the open handle, so the answer is about that file even if its name now leads to another.
std::optional<FileIdentity> IdentifyOpenFile(const File& file, int* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(HandleOf(file.descriptor()), &info)) {
    if (error != nullptr) *error = LastErrno();
    return std::nullopt;
  }
  return IdentityOf(info);
}

// Opens the path without asking for any access, which follows the links, and asks the system for
// the final name of what was opened. Nothing is returned when the path does not exist.
std::optional<std::string> ResolvedPath(const std::string& path) {
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED);
  // When the buffer is too small the result is the size needed; on success it is the length
  // without the terminator. A result not below the size therefore means "grow and ask again".
  if (length >= name.size()) {
    name.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(handle);
  // 0 is a failure. The second test catches a name that became longer between the two calls.
  if (length == 0 || length >= name.size()) return std::nullopt;
  name.resize(length);
  // The plain form: "C:\..." and "\\server\share\...".
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    // Tested ahead of the shorter prefix, which this one also starts with. Cutting 8 units turns
    // "\\?\UNC\server\share\a" into "\\server\share\a".
    name = L"\\\\" + name.substr(8);
  } else if (name.starts_with(L"\\\\?\\")) {
    name.erase(0, 4);
  }
  return detail::Utf8(name);
}

// Lists by the pattern "*" in the folder, an empty name meaning the current one. A folder that
// cannot be read gives an empty list without a reason; ListFolder is the one that tells.
std::vector<std::string> FolderEntryNames(const std::string& folder) {
  std::vector<std::string> names;
  const std::wstring pattern = SystemPath(JoinPath(folder.empty() ? "." : folder, "*"));
  WIN32_FIND_DATAW found;
  // FindExInfoBasic leaves out the 8.3 names, which are not used here.
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") names.push_back(detail::Utf8(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// Kinds come from the attributes found with each name, so no entry is opened. `error` may be null
// and is written only when nothing is returned.
std::optional<std::vector<ListedEntry>> ListFolder(const std::string& folder, int* error) {
  const std::wstring pattern = SystemPath(JoinPath(folder.empty() ? "." : folder, "*"));
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Any other folder has at least "." to find, so this code is not a failure here.
    if (code == ERROR_FILE_NOT_FOUND) return std::vector<ListedEntry>{};  // an empty drive
    if (error != nullptr) *error = detail::ErrnoOf(code);
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    ListedEntry entry{detail::Utf8(name), ListedEntry::Kind::kFile};
    // Tested before the folder bit, because a link to a folder carries both.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.kind = ListedEntry::Kind::kUnknown;  // a link: what it names decides
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = ListedEntry::Kind::kFolder;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return entries;
}

bool DropStandardErrorTexts(std::vector<std::string> texts) {
  (void)texts;  // the C library here has no custom streams
  return false;
}

void StopThisProcess() {
  // Windows cannot stop a process from within for another to continue:
  // it waits here until it is killed, which is what tests do next.
  for (;;) ::Sleep(INFINITE);
}

// Replaces an existing target and returns once the move is on the disk, which is why SyncFolder
// has nothing to do. Copying is not allowed, so a move to another volume fails with EXDEV.
int RenameFile(const std::string& from, const std::string& to) {
  if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return LastErrno();
}

// Without MOVEFILE_REPLACE_EXISTING the system refuses a taken name itself, and the caller gets
// EEXIST. No check beforehand is needed that another program could slip behind.
int RenameFileNoReplace(const std::string& from, const std::string& to) {
  if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return 0;
  return LastErrno();
}

// With only the right to append, each write lands at the end of the file as it is then, as
// O_APPEND does. The file is made when it does not exist.
int AppendToFile(const std::string& path, const std::string& text) {
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  DWORD written = 0;
  int result = 0;
  if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    result = LastErrno();
  } else if (written != text.size()) {
    // Part of the text is in the file; the caller learns only that it is not complete.
    result = EIO;
  }
  ::CloseHandle(handle);
  return result;
}

// Refuses folders and read-only files, both as EACCES.
int RemoveFile(const std::string& path) {
  return ::DeleteFileW(SystemPath(path).c_str()) ? 0 : LastErrno();
}

int SyncFolder(const std::string& folder) {
  // Renames are written through (MOVEFILE_WRITE_THROUGH); Windows has no
  // flush of a folder's entries.
  (void)folder;
  return 0;
}

int LockWholeFile(File& file, int wait_ms) {
  constexpr int kStepMs = 10;
  for (int waited = 0;; waited += kStepMs) {
    // Starts at 0 with the greatest length there is, so the lock also covers what is added later.
    // While it is held, reads and writes through other handles fail. Closing the file ends it.
    OVERLAPPED whole{};
    if (::LockFileEx(HandleOf(file.descriptor()),
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &whole)) {
      return 0;
    }
    // Only "somebody else holds it" is worth waiting for; anything else is returned at once.
    if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING)
      return LastErrno();
    // Checked after the try, so wait_ms 0 still tries once. With 25 there are tries at about 0,
    // 10, 20 and 30 ms.
    if (waited >= wait_ms) return EWOULDBLOCK;
    ::Sleep(kStepMs);
  }
}

// Makes one write at the end of the file and reports where it landed and how much was taken. *at
// stays -1 when nothing was written or the place is not known.
int AppendAtEnd(File& file, const void* data, std::size_t size, std::int64_t* at,
                std::size_t* written) {
  *at = -1;
  *written = 0;
  HANDLE handle = HandleOf(file.descriptor());
  // An offset of all ones writes at the end of the file as it is then.
  OVERLAPPED end{};
  end.Offset = 0xFFFFFFFFu;
  end.OffsetHigh = 0xFFFFFFFFu;
  DWORD put = 0;
  int error = 0;
  // The reason is read here, before the call for the file pointer can replace it.
  if (!::WriteFile(handle, data, static_cast<DWORD>(size), &put, &end)) error = LastErrno();
  if (put > 0) {
    *written = put;
    // The file pointer follows a synchronous write: it ends where it did.
    LARGE_INTEGER zero{}, here{};
    // Moving by zero only reads the position. After 200 bytes at the end of a 1000-byte file it is
    // 1200, so *at becomes 1000.
    if (::SetFilePointerEx(handle, zero, &here, FILE_CURRENT) && here.QuadPart >= put)
      *at = here.QuadPart - put;
  }
  // A write cut short without an error is taken to mean a full disk; *written still tells how much
  // is in the file.
  if (error == 0 && *written < size) error = ENOSPC;
  return error;
}

// The number of names (hard links) the file has; -1 on failure, with the reason in `error` unless
// that is null.
std::int64_t LinkCount(const File& file, int* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(HandleOf(file.descriptor()), &info)) {
    if (error != nullptr) *error = LastErrno();
    return -1;
  }
  return info.nNumberOfLinks;
}

// Names that differ only in case get the same key, other letters than A to Z included: "été.mp3"
// and "ÉTÉ.MP3" both give "ÉTÉ.MP3". The invariant locale keeps the user's language out of it. The
// POSIX build folds to lower case, so compare keys only with keys.
std::string NameClashKey(std::string_view name) {
  std::wstring wide = detail::Wide(name);
  if (wide.empty()) return {};
  // Upper case, letter by letter, as the file system's own table does.
  std::wstring upper(wide.size(), L'\0');
  const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                     static_cast<int>(wide.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
  // Falls back on the name itself: it then clashes only with a key spelled exactly like it.
  if (length <= 0) return std::string(name);
  upper.resize(static_cast<std::size_t>(length));
  return detail::Utf8(upper);
}

// --- Descriptors ---------------------------------------------------------

int OpenReadDescriptor(const std::string& path) {
  // Returns a read-only descriptor, or -1 with the reason in errno, as open() would; callers look
  // at errno on both systems.
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A folder opens too (for DescribeDescriptor to name it as one).
    handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  } else {
    handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    errno = LastErrno();
    return -1;
  }
  const int fd = DescriptorOf(handle, true);
  // DescriptorOf has closed the handle already, so only the reason is left to set.
  if (fd < 0) errno = EMFILE;
  return fd;
}

// Tells files, folders, pipes and devices apart by the handle. Only things on a disk get a size
// and the two flags; for the others `kind` says what they are.
std::optional<DescriptorFacts> DescribeDescriptor(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return std::nullopt;
  }
  DescriptorFacts facts;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(handle, &info)) {
        errno = LastErrno();
        return std::nullopt;
      }
      facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      facts.regular = !facts.folder;
      // IdentityOf joins the two halves of the size, so that is not repeated here.
      facts.size = IdentityOf(info).size;
      break;
    }
    case FILE_TYPE_PIPE:
      facts.kind = "a named pipe";
      break;
    case FILE_TYPE_CHAR:
      facts.kind = "a device";
      break;
    default:
      break;
  }
  return facts;
}

void AdviseLargePages(void*, std::size_t) {
  // Large pages on Windows need a privilege a user rarely has: no hint.
}

// A single read of at most 1 GiB, so the caller has to go on when it wants more. 0 is the end of
// the file; -1 leaves the reason in errno.
std::int64_t ReadDescriptorAt(int fd, std::int64_t offset, void* buffer, std::size_t size) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!TransferAt(HandleOf(fd), offset, buffer, want, &got, false)) {
    errno = LastErrno();
    return -1;
  }
  return got;
}

// A single write of at most 1 GiB; the result may be less than `size`, and the rest is left to the
// caller.
std::int64_t WriteDescriptorAt(int fd, std::int64_t offset, const void* buffer, std::size_t size) {
  DWORD put = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!TransferAt(HandleOf(fd), offset, const_cast<void*>(buffer), want, &put, true)) {
    errno = LastErrno();
    return -1;
  }
  return put;
}

// Does what File::Truncate does, but reports as ftruncate would: -1 and errno in place of the code
// itself.
int TruncateDescriptor(int fd, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
    errno = LastErrno();
    return -1;
  }
  return 0;
}

std::int64_t NextDataOfDescriptor(int fd, std::int64_t offset, std::int64_t end) {
  (void)fd;
  (void)end;
  return offset;  // every byte is read
}

// Closes the handle beneath too. A negative number, such as a failed open returns, is ignored.
void CloseDescriptor(int fd) {
  if (fd >= 0) ::_close(fd);
}

// --- The console ----------------------------------------------------------

namespace {

void (*interrupt_handler)() = nullptr;

// The system calls this on a thread of its own while the program runs on. What the handler touches
// must therefore be fit for use from two threads.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (interrupt_handler != nullptr) interrupt_handler();
      // TRUE ends the search for handlers. After Ctrl+C or Ctrl+Break the default one, which would
      // end the process, is not reached; after a close event the system ends the process anyway
      // once this returns.
      return TRUE;
    default:
      // Log-off and shutdown pass to the next handler.
      return FALSE;
  }
}

}  // namespace

void CatchInterrupts(void (*on_interrupt)()) {
  // Set before OnConsoleEvent is registered, so that the first event finds it.
  interrupt_handler = on_interrupt;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ReleaseInterrupts() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  // Cleared only after the handler is taken off the list, the reverse of the order in
  // CatchInterrupts.
  interrupt_handler = nullptr;
}

void WithSignalsBlocked(const std::function<void()>& start) {
  // Console events arrive on a thread of their own: nothing to block.
  start();
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // The call succeeds only for a console, so an error stream sent to a file or a pipe gives false.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // The width of the visible window, not of the buffer behind it. Both edges belong to it: Left 0
  // and Right 119 make 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// Sets output and input. The code pages belong to the console and not to the process, so other
// programs in the same window share them.
void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

// Takes the arguments from the wide command line, since letters outside the system's code page may
// already be lost in argv. argv serves only when the command line cannot be split.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  // Converted into strings of our own before LocalFree, which releases the array and its texts as
  // one block.
  for (int i = 0; i < count; ++i) args.push_back(detail::Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace spinvert::platform
