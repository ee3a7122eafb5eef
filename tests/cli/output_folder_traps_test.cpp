// An output folder owned by someone else, with traps planted in it, and an
// export run into it as root (and as an unprivileged user): nothing outside
// the folder is read, written or removed, and the run ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// Every file below `folder` (links as links) with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

class OutputFolderTrapsTest : public ::testing::TestWithParam<bool> {};

// The traps of one hostile output folder: the record a link to a file
// elsewhere, an album folder a link to a folder elsewhere holding a
// part-file-shaped name, another album's record a named pipe, a third's a
// link to /dev/zero.
TEST_P(OutputFolderTrapsTest, NothingOutsideTheOutputFolderChanges) {
  const bool unprivileged = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the output folder to another user";
  if (unprivileged && testing::RunCommand("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "setpriv is missing: cannot run the export as an unprivileged user";
  }
  testing::TempDir dir;
  // Another user's folders must be reachable for that user.
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path lib = dir / "lib";
  for (const char* album : {"Album A", "Album B", "Album C", "Album D"}) {
    fs::create_directories(lib / album);
    fs::copy_file(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"), lib / album / "song.mp3");
  }
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "victim.txt") << "#!/bin/sh\necho hello\n";
  fs::permissions(elsewhere / "victim.txt", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(elsewhere / ".notes.wav.4000000-1.part") << "notes";
  const fs::path out = dir / "out";
  fs::create_directories(out / "Album B");
  fs::create_directories(out / "Album C");
  fs::create_symlink(elsewhere / "victim.txt", out / ".spinvert-sources");
  fs::create_directory_symlink(elsewhere, out / "Album A");
  ASSERT_EQ(::mkfifo((out / "Album B" / ".spinvert-sources").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", out / "Album C" / ".spinvert-sources");
  ASSERT_EQ(testing::RunCommand("chown -R -h 65534:65534 " + ShellQuote(out.string()) + " " +
                                ShellQuote(lib.string())),
            0);
  const auto before = Snapshot(elsewhere);

  const std::string prefix =
      unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  for (const char* mode : {"", "--no-clobber"}) {
    SCOPED_TRACE(mode);
    const fs::path err = dir / "stderr.txt";
    std::string output;
    const int status = testing::RunCommand(
        prefix + "timeout 60 " + ShellQuote(testing::BinPath("spinvert-cli").string()) +
            " decode -q -j 2 --keep-tree " + mode + " -o " + ShellQuote(out.string()) + " " +
            ShellQuote(lib.string()) + " 2>" + ShellQuote(err.string()),
        &output);
    std::ifstream in(err);
    const std::string errors(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(status, 1) << errors;  // Album A's song fails, naming the link
    EXPECT_NE(errors.find("Album A\" is a symbolic link"), std::string::npos) << errors;
    EXPECT_NE(errors.find("is a named pipe"), std::string::npos) << errors;
    EXPECT_EQ(Snapshot(elsewhere), before);
    EXPECT_TRUE(fs::exists(out / "Album B" / "song.wav"));
    EXPECT_TRUE(fs::exists(out / "Album D" / "song.wav"));
    EXPECT_TRUE(fs::is_symlink(out / ".spinvert-sources"));
  }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsTheFoldersOwner, OutputFolderTrapsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AsOwner" : "AsRoot"; });

}  // namespace
}  // namespace spinvert
