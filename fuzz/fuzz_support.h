// Scratch files for the fuzz targets: one folder per process, so parallel
// fuzzing jobs (-jobs) never share a file. It lies under TMPDIR when set,
// else in /dev/shm: rewriting a file on a disk file system costs
// milliseconds (the replace-by-truncate flush), a hundred times the work
// of most inputs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace spinvert::fuzz {

// The folder is removed when the fuzzer exits normally.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp != nullptr                              ? tmp
                                       : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                                   : "/tmp";
    path_ = base / ("spinvert-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& ScratchDir() {
  static const Scratch scratch;
  return scratch.path();
}

inline void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data,
                       std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  std::uint8_t buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  std::fclose(file);
  return bytes;
}

// Stops the run with a message, so the input lands in the crash folder.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace spinvert::fuzz
