// Songs read through a plain descriptor of the C library (the engine hands
// one to libmpg123's reader), the same calls on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace spinvert::platform {

// Opens `path` for reading: binary, not inherited by programs this one
// starts, without waiting for a writer of a FIFO. The descriptor, or -1
// with errno set.
int OpenReadDescriptor(const std::string& path);

// What the system tells of an open descriptor.
struct DescriptorFacts {
  std::int64_t size = 0;
  bool regular = false;
  bool folder = false;
  // What it is when it is neither: "a named pipe", "a device", "a socket",
  // "a special file".
  const char* kind = "a special file";
};
// Empty with errno set when it cannot be read.
std::optional<DescriptorFacts> DescribeDescriptor(int fd);

// Reads up to `size` bytes at `offset` without moving the descriptor's
// position (pread); the count, or -1 with errno set.
std::int64_t ReadDescriptorAt(int fd, std::int64_t offset, void* buffer, std::size_t size);

// Writes up to `size` bytes at `offset` without moving the descriptor's
// position (pwrite); the count, or -1 with errno set.
std::int64_t WriteDescriptorAt(int fd, std::int64_t offset, const void* buffer, std::size_t size);

// Cuts the file of a descriptor opened for writing to `size` bytes; 0, or
// -1 with errno set.
int TruncateDescriptor(int fd, std::int64_t size);

// The first offset at or after `offset` where the file may hold bytes other
// than zeros (the end of a hole of a sparse file); `end` when only a hole
// follows; `offset` itself where data is there or the system cannot tell.
std::int64_t NextDataOfDescriptor(int fd, std::int64_t offset, std::int64_t end);

// Closes the descriptor.
void CloseDescriptor(int fd);

// Asks the system to back [begin, begin + bytes) with large pages, where it
// can (a buffer of hundreds of megabytes then faults every 2 MiB instead of
// every 4 KiB); a hint, without effect where the system has none.
void AdviseLargePages(void* begin, std::size_t bytes);

}  // namespace spinvert::platform
