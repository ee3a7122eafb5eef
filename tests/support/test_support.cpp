/*
 * Gives tests their fixture paths, scratch folders, whole-file reads and writes, child processes
 * and temporary mounts. RunCli and RunPython build a shell line, quote the paths in it and hand it
 * to RunCommand, while the caller's arguments go in as they are. KillWhereItStops spawns its
 * program directly instead, because it needs the process id to wait for and kill. Failures surface
 * in different ways: the byte helpers throw, the process helpers return -1 or false, and a mount
 * that did not work is told by mounted().
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "analysis/mpeg_audio.h"
#include "templates/expander.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace spinvert::testing {

namespace {
// The fallbacks are relative, so they depend on the working directory. A variable that is set but
// empty still counts as set.
fs::path EnvPath(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path(fallback);
}
}  // namespace

fs::path DataPath(const std::string& name) {
  return EnvPath("SPINVERT_TEST_DATA", "tests/data") / name;
}

fs::path BinPath(const std::string& name) {
  return EnvPath("SPINVERT_BIN_DIR", "build/bin") / name;
}

TempDir::TempDir() {
  // The process id keeps concurrent test programs apart, and the counter keeps apart the folders
  // of one program.
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("spinvert-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Process ids are reused, so a killed earlier run may have left a folder of this name.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for a failed removal, which would end the
  // program from inside a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::Copy(const std::string& fixture, const std::string& as) const {
  const fs::path target = path_ / (as.empty() ? fixture : as);
  fs::copy_file(DataPath(fixture), target, fs::copy_options::overwrite_existing);
  return target;
}

Bytes ReadFileBytes(const fs::path& path) {
  // Read in blocks: byte by byte through a stream iterator costs seconds
  // per MB in the unoptimised sanitizer builds.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Bytes bytes;
  std::array<char, 1 << 16> block{};
  // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
  // file of 70,000 bytes comes as 65,536 and then 4,464.
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block.data(), block.data() + in.gcount());
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// `args` must not be empty, and args[0] must be a path, since posix_spawn does not search PATH.
bool KillWhereItStops(std::vector<std::string> args, const std::string& variable) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The new variable goes first, ahead of an inherited one of the same name.
  std::vector<std::string> env_text = {variable};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  // Pointers are taken once env_text is complete; growing the vector would move its strings and
  // leave them dangling.
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  // Returns when the program stops, or ends without stopping.
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child as well as for an ended one.
  if (::waitpid(pid, &status, WUNTRACED) != pid) return false;
  // A child that ended was already reaped by the wait above, so nothing is left to kill.
  if (!WIFSTOPPED(status)) return false;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  // The pipe is drained even without `out`, or a talkative command would block on a full pipe.
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    if (out != nullptr) out->append(buffer.data(), got);
  }
  const int status = ::pclose(pipe);
  // A shell ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunPython(const std::string& script, const std::string& args, const TempDir& dir,
              std::string* out) {
  const std::filesystem::path path = dir / "script.py";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // Python starts.
  std::ofstream(path) << script;
  return RunCommand("/usr/bin/python3 " + ShellQuote(path.string()) + " " + args + " 2>&1", out);
}

std::map<std::string, std::string> KeyValueLines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The first "=" splits the line, so "a=b=c" gives "b=c" under "a". A repeated key keeps its
    // last value.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

void InstallFormatter() {
  TMPEGAudio::SetFormatter(&ExpandTemplate);
}

// A single quote cannot stand inside single quotes, so the text is closed, an escaped quote added
// and the text reopened: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The pipe carries stdout alone, so stderr takes the way through a file, replaced at each run in
// the same `dir`.
CliResult RunCli(const std::string& args, const TempDir& dir, const std::string& env) {
  const auto err_path = dir / "stderr.txt";
  CliResult result;
  result.status = RunCommand((env.empty() ? std::string() : env + " ") +
                                 ShellQuote(BinPath("spinvert-cli").string()) + " " + args + " 2>" +
                                 ShellQuote(err_path.string()),
                             &result.out);
  const Bytes err = ReadFileBytes(err_path);
  result.err.assign(err.begin(), err.end());
  return result;
}

std::vector<FixtureFacts> ReadFixtureFacts() {
  std::ifstream in(DataPath("fixtures.tsv"));
  std::vector<std::string> columns;
  std::vector<FixtureFacts> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // The first line that has cells names the columns; later cells are matched to them by
    // position.
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    FixtureFacts row;
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

// Linux ignores the read-only flag while making a bind mount, so a remount follows. If that fails
// the bind is undone, and mounted() is not true over a writable folder.
TestMount TestMount::ReadOnlyBind(const fs::path& folder) {
  TestMount mount(folder);
  if (::geteuid() != 0) return mount;
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return mount;
  mount.mounted_ = true;
  if (!mount.MakeReadOnly()) mount.Unmount();
  return mount;
}

TestMount TestMount::Tmpfs(const fs::path& folder, const std::string& options) {
  TestMount mount(folder);
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  mount.mounted_ =
      ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  return mount;
}

// The source gives up the mount, so its destructor does not undo it.
TestMount::TestMount(TestMount&& other) noexcept
    : folder_(std::move(other.folder_)), mounted_(other.mounted_) {
  other.mounted_ = false;
}

TestMount::~TestMount() {
  Unmount();
}

bool TestMount::MakeReadOnly() {
  return mounted_ &&
         ::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void TestMount::Unmount() {
  // A detached mount leaves the folder tree at once, even while files in it are open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  mounted_ = false;
}

}  // namespace spinvert::testing
