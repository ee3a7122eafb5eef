// Helpers shared by the test executables: fixture paths, temporary folders
// and byte-level file construction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace spinvert::testing {

// Path of a committed fixture in tests/data.
std::filesystem::path DataPath(const std::string& name);

// Path of a built program in the build's bin folder (e.g. "spinvert-cli").
std::filesystem::path BinPath(const std::string& name);

// A fresh folder removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Copies a fixture into the folder and returns the copy's path.
  std::filesystem::path Copy(const std::string& fixture, const std::string& as = {}) const;

 private:
  std::filesystem::path path_;
};

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);

// Runs a shell command and returns its exit status; stdout goes to `out`
// when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& text);

}  // namespace spinvert::testing
