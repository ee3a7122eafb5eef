// Internal to platform/: a FileIdentity from a POSIX status record.
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace spinvert::platform::detail {

// Flattens a stat record into a FileIdentity of fixed-width integers.
inline FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(info.st_dev);
  id.inode = static_cast<std::uint64_t>(info.st_ino);
  id.size = static_cast<std::int64_t>(info.st_size);
  // Seconds are widened before the multiplication, so the product is formed in 64 bits; 2 s and 5
  // ns give 2000000005.
  id.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  id.mode = static_cast<std::uint32_t>(info.st_mode);
  id.owner = static_cast<std::uint32_t>(info.st_uid);
  id.group = static_cast<std::uint32_t>(info.st_gid);
  return id;
}

}  // namespace spinvert::platform::detail
