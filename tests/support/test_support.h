// Helpers shared by the test executables: fixture paths, temporary folders
// and byte-level file construction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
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

// Runs the program `args[0]` with `args` and the environment variable
// `variable` ("NAME=VALUE") added, its output to /dev/null, waits until it
// stops itself (a test hook's StopThisProcess) and kills it there with
// SIGKILL. False when it ended without stopping.
bool KillWhereItStops(std::vector<std::string> args, const std::string& variable);

// Runs `script` with Debian's Python (which has python3-mutagen), saved in
// `dir`, with `args` (already shell-quoted); stdout and stderr go to `out`.
int RunPython(const std::string& script, const std::string& args, const TempDir& dir,
              std::string* out);

// The `key=value` lines of `text` by key; other lines are left out.
std::map<std::string, std::string> KeyValueLines(const std::string& text);

// Installs the keyword expander as the analysers' formatter, as the programs
// do at start-up, for tests that read FormattedText.
void InstallFormatter();

// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& text);

// Runs spinvert-cli from the build's bin folder with `args` (already
// shell-quoted as needed); stderr is caught through a file in `dir`. `env`
// ("NAME=value ...") is put before the command, e.g. "LC_ALL=C" for fixed
// number and time forms. The one runner of the command-line tests.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};
CliResult RunCli(const std::string& args, const TempDir& dir, const std::string& env = {});

// The rows of tests/data/fixtures.tsv: the facts measured from each fixture
// by other tools, by column name.
using FixtureFacts = std::map<std::string, std::string>;
std::vector<FixtureFacts> ReadFixtureFacts();

// A mount made by a test over one of its folders and undone when the object
// goes: the folder bound read-only onto itself, or a small tmpfs. Needs
// root; `mounted()` says whether it worked, so the test can skip plainly.
// Tmpfs makes the folder when it is missing.
class TestMount {
 public:
  static TestMount ReadOnlyBind(const std::filesystem::path& folder);
  static TestMount Tmpfs(const std::filesystem::path& folder, const std::string& options);
  TestMount(TestMount&& other) noexcept;
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  TestMount& operator=(TestMount&&) = delete;
  ~TestMount();

  bool mounted() const { return mounted_; }
  // Remounts the folder read-only; false when that fails.
  bool MakeReadOnly();
  // Undoes the mount now.
  void Unmount();

 private:
  explicit TestMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace spinvert::testing
