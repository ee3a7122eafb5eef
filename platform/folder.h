// Folder: a folder opened once, whose entries are made, read, renamed and
// removed through its descriptor.
//
// An export writes below an output folder that someone else may own (a
// shared folder, a USB stick, a network share). Its owner can put links
// there, or swap a folder for a link while a run goes on. A Folder is
// reached from the root the user named (a link there is followed: the user
// chose it) one component at a time without following a link, and every
// call below names entries relative to its descriptor without following a
// link in them, so nothing below the root reaches a file elsewhere:
//
//   auto album = platform::Folder::Open("/out", "Album A", /*make=*/true);
//   if (!album.ok()) return Fail(album.status().text());  // "Album A" is a link
//   album.value().Rename(".x.part", "x.wav", /*replace=*/true);
//
// On systems without descriptors for folders, the calls work on paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/status.h"

namespace spinvert::platform {

class FolderResult;

class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  // Opens `root` (links followed) and then each component of `below` ("a/b",
  // no "." or ".." components) without following links. With `make`,
  // missing folders are made; `made` (when given) receives the folders made
  // below the root, as paths relative to it ("a", "a/b"), outermost first. A link, or anything that
  // is not a folder, fails with a text naming it.
  static FolderResult Open(const std::string& root, std::string_view below = {}, bool make = false,
                           std::vector<std::string>* made = nullptr);

  bool IsOpen() const { return fd_ >= 0; }
  // The path it was opened by, for messages: root joined with below.
  const std::string& path() const { return path_; }
  // The path of an entry, for messages.
  std::string PathOf(std::string_view name) const { return JoinPath(path_, name); }
  // The system's handle of the folder; -1 where there is none.
  int descriptor() const { return fd_; }

  // What is at `name`, the link itself for a link; empty when nothing is.
  struct Entry {
    FileIdentity identity;
    bool regular = false;
    bool folder = false;
    bool link = false;
    std::uint64_t links = 0;  // hard links to it
  };
  std::optional<Entry> Stat(std::string_view name) const;

  // Creates the regular file `name`, which must not exist yet (not even as
  // a dangling link), for reading and writing; the descriptor or -1 with
  // `error` set to the system's code.
  int CreateDescriptor(std::string_view name, int* error) const;

  // Opens the regular file `name` for reading into `file`, without
  // following a link and without waiting on a FIFO.
  Status OpenForReading(std::string_view name, File& file) const;
  // The same, for reading and writing.
  Status OpenForUpdate(std::string_view name, File& file) const;
  // Creates the regular file `name` as CreateDescriptor does, opened into `file`.
  Status Create(std::string_view name, File& file) const;

  // Renames the entry `from` to `to` in this folder. `replace` replaces
  // what `to` names in one step (a link there is replaced, never followed);
  // without it EEXIST when something has that name.
  Status Rename(std::string_view from, std::string_view to, bool replace) const;
  // Renames the entry `from` of this folder to `to` in `into` (a folder on
  // the same file system), as Rename does.
  Status MoveTo(std::string_view from, const Folder& into, std::string_view to, bool replace) const;
  // Removes the file `name` (a link itself, never what it names).
  Status Remove(std::string_view name) const;
  // Removes the folder `name` when it is empty.
  Status RemoveFolder(std::string_view name) const;
  // Flushes the folder's entries to the disk.
  Status Sync() const;
  // The names of its entries ("." and ".." left out), in no particular order.
  std::vector<std::string> EntryNames() const;

  // Reads the file `name` whole, when it is a file the user may trust: a
  // regular file with one link, owned by this process's user or by root,
  // at most `limit` bytes long. Anything else (a link, a FIFO, a device, a
  // folder, a hard link, a file of someone else's, a longer file) fails
  // with a text saying what it is, without reading from it or waiting on it.
  // A missing file fails with ENOENT.
  Status ReadTrustedFile(std::string_view name, std::size_t limit, std::string& contents) const;
  // Appends `text` to the file `name` in one write, making it when it is
  // missing; the same trust as ReadTrustedFile, so nothing is written
  // through a link or to another user's file. `sync` flushes it to the disk.
  Status AppendToTrustedFile(std::string_view name, std::string_view text, bool sync) const;
  // Flushes the file `name`, with the same trust, to the disk.
  Status SyncTrustedFile(std::string_view name) const;

 private:
  // Opens the regular file `name` with `mode` (O_RDONLY or O_RDWR).
  Status OpenRegular(std::string_view name, int mode, File& file) const;

  int fd_ = -1;
  std::string path_;
};

// A Folder, or why it could not be opened.
class FolderResult {
 public:
  FolderResult(Status status) : status_(std::move(status)) {}  // NOLINT: a failure
  FolderResult(Folder folder);                                 // NOLINT: a success
  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  Folder& value() { return *folder_; }
  Folder take();

 private:
  Status status_;
  std::optional<Folder> folder_;
};

}  // namespace spinvert::platform
