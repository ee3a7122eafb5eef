// Platform facts the core needs about files, behind one small interface.
//
// Paths are 8-bit strings in the platform's own encoding (raw bytes on
// Linux), so names that are not valid UTF-8 pass through unchanged. Every
// call here is synchronous and thread-safe; none of them throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spinvert::platform {

// True for the characters that separate path components: "/" on POSIX;
// "\", "/" and the drive colon on Windows.
bool IsPathSeparator(char c);

// The text after the last path separator (the whole text when there is none).
std::string_view FileNamePart(std::string_view path);

// The text before the file-name part, without a trailing separator.
std::string_view FolderPart(std::string_view path);

// `folder` joined to `name` with the platform's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// The form in which two names of files in one folder that name the same
// file are equal: ASCII letters folded (FAT, exFAT and NTFS ignore case,
// also when mounted on Linux), and on Windows every letter folded as NTFS
// folds it ("Été.wav" and "ÉTÉ.WAV" clash there).
std::string NameClashKey(std::string_view name);

// The platform's separator as a text ("/" or "\").
std::string_view PathSeparator();

// `path` made absolute against the current folder, with "." and ".."
// components resolved lexically. An empty path stays empty, and so does a
// Windows path with a drive or a server ("C:\Music\song.mp3"), which is
// full as written.
std::string FullPath(std::string_view path);

// The path of the file `path` names, with every symbolic link and "." or
// ".." resolved; empty when it does not exist or cannot be resolved.
std::optional<std::string> ResolvedPath(const std::string& path);

// True when `path` itself is a symbolic link (on Windows: a reparse point).
bool IsSymbolicLink(const std::string& path);

// True when a regular file (not a folder) exists at `path`.
bool FileExists(const std::string& path);

// Size in bytes of the file at `path`; empty when it cannot be read.
std::optional<std::int64_t> FileSize(const std::string& path);

// The last-change stamp of the file, as local time packed in the MS-DOS
// layout: bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour,
// 10-5 minute, 4-0 seconds / 2. -1 when the stamp cannot be read or the
// year lies outside 1980-2107, which the layout cannot hold.
std::int32_t FileDateStamp(const std::string& path);

// The last-change time of the file as ISO 8601 local time with its offset
// from UTC to the second ("2026-12-16T13:22:05+01:00"); empty when it
// cannot be read.
std::string FileModifiedIso8601(const std::string& path);
// The same for a time in seconds since 1970 (a status call's st_mtime).
std::string LocalTimeIso8601(std::int64_t seconds);

// Packs a broken-down local time into the MS-DOS layout; -1 out of range.
std::int32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);

// The label of the volume (file system) that holds `path`; empty when the
// volume has no label or the platform cannot tell.
std::string VolumeLabel(const std::string& path);

// The label of the volume that File::Facts::device names.
std::string VolumeLabelOfDevice(std::uint64_t device);

// The 8.3 short form of `path`; empty when the platform has none.
std::optional<std::string> ShortPathName(const std::string& path);

// The standard text for an operating-system error code, as file operations
// report it: "Disk full", "File access denied", "File not found",
// "Path not found", else "I/O error <code>".
std::string IoErrorText(int code);

// True for the codes of a device or quota that took no more (ENOSPC, and
// EDQUOT where the system has it).
bool IsOutOfSpace(int code);

// The system's own description of an error code (strerror).
std::string SystemErrorText(int code);

// This process's id.
std::int64_t CurrentProcessId();

// The effective user id of this process (0 where the platform has none).
std::uint32_t CurrentUserId();

// True when anything (file, folder, socket, ...) exists at `path`; links
// are followed.
bool PathExists(const std::string& path);

// Whether a process `pid` exists; one that belongs to another user counts.
// Ids below 1 or beyond the system's range name no process.
bool ProcessExists(std::int64_t pid);

// An untyped binary file, opened for reading or for reading and writing.
// Errors are the operating system's codes; the object closes on destruction.
class File {
 public:
  enum class Mode { kRead, kReadWrite };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens an existing file; returns 0 or the system's error code.
  int Open(const std::string& path, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }

  // The first offset at or after `offset` where the file may hold bytes
  // other than zeros: the end of a hole of a sparse file (SEEK_DATA), the
  // file's current end when only a hole follows, `offset` itself where data
  // is there or the platform cannot tell. Every byte before it reads as 0.
  std::int64_t NextDataAt(std::int64_t offset);
  // Reads up to `size` bytes at `offset`; returns the count read, or -1
  // with `error` set.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t size);
  // Writes all `size` bytes at `offset`; returns 0 or the error code.
  int WriteAt(std::int64_t offset, const void* buffer, std::size_t size);
  // Current size, or -1 with `error` set.
  std::int64_t Size();
  // Cuts or extends the file to `size`; returns 0 or the error code.
  int Truncate(std::int64_t size);
  // Closes the file; returns 0 or the error code of the close.
  int Close();
  // Creates a new file that must not exist yet (readable and writable by
  // the owner only) and opens it for reading and writing; 0 or the code.
  int Create(const std::string& path);
  // Flushes the file's data and metadata to the disk; 0 or the code.
  int Sync();
  // Sets the file's modification time, in nanoseconds since 1970; 0 or the
  // code.
  int SetModifiedTime(std::int64_t ns);
  // Gives the file these permission bits, owner and group; 0 or the code.
  int SetModeAndOwner(std::uint32_t mode, std::uint32_t owner, std::uint32_t group);

  // Facts of the file as they were when it was opened, from the one status
  // call that Open makes anyway.
  struct Facts {
    std::int64_t size = 0;
    std::int32_t date_stamp = -1;  // MS-DOS layout, as FileDateStamp
    std::int64_t modified = 0;     // last change, seconds since 1970
    std::uint64_t device = 0;      // for VolumeLabelOfDevice
    bool regular = false;          // a plain file, not a FIFO, device or socket
  };
  const Facts& facts() const { return facts_; }

  // Copies `length` bytes at `offset` of `from` to the end of this file's
  // data at `to_offset`, in the kernel where it can (sharing the blocks on
  // file systems that can); 0 or the error code.
  int CopyFrom(File& from, std::int64_t offset, std::int64_t to_offset, std::int64_t length);

  // The error code of the last failed call.
  int error() const { return error_; }
  // The operating system's handle, for the calls below; -1 when closed.
  int descriptor() const { return fd_; }

 private:
  friend class Folder;  // opens files below a folder's descriptor

  int fd_ = -1;
  int error_ = 0;
  Facts facts_;
};

// What tells one version of a file from another: the identity of the file
// (device, inode) and its size and modification time to the nanosecond,
// with the permission bits and owner to give a replacement.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint32_t mode = 0, owner = 0, group = 0;
  // The kind from the permission bits' file type (POSIX's layout).
  bool IsFolder() const { return (mode & 0170000u) == 0040000u; }
  bool IsRegular() const { return (mode & 0170000u) == 0100000u; }
  bool SameVersion(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns;
  }
};
// The identity of the file at `path` (links followed); empty with `error`
// set when it cannot be read.
std::optional<FileIdentity> IdentifyFile(const std::string& path, int* error = nullptr);
// The identity of the open file itself, whatever its name now names;
// empty with `error` set when it cannot be read.
std::optional<FileIdentity> IdentifyOpenFile(const File& file, int* error = nullptr);

// The names of the entries of `folder` ("." and ".." left out), in no
// particular order; empty when the folder cannot be read.
std::vector<std::string> FolderEntryNames(const std::string& folder);

// An entry of a folder, with the kind its listing tells.
struct ListedEntry {
  // kUnknown: a link, or a file system whose listing does not tell.
  enum class Kind { kFolder, kFile, kOther, kUnknown };
  std::string name;
  Kind kind = Kind::kUnknown;
};
// The entries of `folder` ("." and ".." left out), in no particular order;
// empty with `error` set when the folder cannot be read.
std::optional<std::vector<ListedEntry>> ListFolder(const std::string& folder, int* error);

// Makes the C library's stderr stream leave out every write that is exactly
// one of `texts` and pass everything else on to descriptor 2 at once, in
// order. For libraries that print fixed texts whatever they are told: a
// library's fprintf(stderr, ...) reaches the filter as one write. Call it
// at start-up, before other threads run. False where the platform has no
// such streams (nothing changes then).
bool DropStandardErrorTexts(std::vector<std::string> texts);

// Stops this process as a terminal's Ctrl+Z would, until another process
// continues or kills it (a test's way to catch a program at a given step).
void StopThisProcess();

// Renames `from` to `to`, replacing `to` atomically; 0 or the error code.
int RenameFile(const std::string& from, const std::string& to);
// Renames `from` to `to` only when nothing has that name (EEXIST when
// something has); 0 or the error code.
int RenameFileNoReplace(const std::string& from, const std::string& to);
// Appends `text` to the file at `path` (made when missing) in one write, so
// lines appended by several processes stay whole; 0 or the error code.
int AppendToFile(const std::string& path, const std::string& text);
// Removes a file; 0 or the error code.
int RemoveFile(const std::string& path);
// Flushes a folder's entries (a rename in it) to the disk; 0 or the code.
int SyncFolder(const std::string& folder);

// --- Writing in place beside other writers --------------------------------
//
// An in-place edit of a file that another program may be appending to at
// the same time (a download, a recorder): the lock keeps out the edits that
// take it too, and the append never lands on bytes another writer put at
// the end first. A writer that takes no lock is not stopped by the lock.

// Takes an exclusive advisory lock on the whole open file (an open file
// description lock, which POSIX record locks respect too), held until the
// file is closed; waits up to `wait_ms` while another holds it. 0,
// EWOULDBLOCK when another still holds it then, or the system's code (a
// file system without such locks gives EINVAL or ENOLCK).
int LockWholeFile(File& file, int wait_ms);

// Writes `size` bytes in one write at the end of the open file as it is at
// that moment (O_APPEND), so bytes another writer appended since the file
// was measured are never overwritten. `*at` receives the offset the first
// byte went to (-1 when nothing was written) and `*written` the count
// written, short only when the write failed part way (the disk filled).
// 0 or the error code.
int AppendAtEnd(File& file, const void* data, std::size_t size, std::int64_t* at,
                std::size_t* written);

// --- Editing a file in place ----------------------------------------------
//
// A file with several names (hard links) or one this user may write but not
// own cannot be replaced by a new file without losing the other names or
// the owner; such edits go into the file itself.

// How many names (hard links) the open file has; -1 with `error` set when
// it cannot be read.
std::int64_t LinkCount(const File& file, int* error = nullptr);

}  // namespace spinvert::platform
