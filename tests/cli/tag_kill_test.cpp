// spinvert-cli tag killed in the middle of a save through a copy: the tool
// is stopped at each step of the save (SPINVERT_TEST_TAG_STOP_AT) and
// killed there. Every time, the song on disk must be either the untouched
// original or the complete edited song, and the next save must clear the
// hidden copy the killed one left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "tests/analysis/stream_builder.h"

extern char** environ;

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ShellQuote;

// A song of some MB with an ID3v2.4 tag with covers (from a fixture), an
// ID3v1 tag after the stream, so a long title outgrows the tag's padding.
Bytes BigSong() {
  const Bytes tagged = testing::ReadFileBytes(testing::DataPath("tags/id3v24-utf8.mp3"));
  Bytes song(tagged.begin(), tagged.begin() + static_cast<long>(Id3v2TagSize(tagged)));
  testing::Append(song, testing::CbrStream(10000));
  testing::Append(song, testing::Id3v1Block({"Old", "Old", "", "", "", 17}));
  return song;
}

// The bytes from the first frame to the last: between the ID3v2 tag and
// the ID3v1 block.
Bytes Audio(const Bytes& song) {
  const auto begin = static_cast<std::size_t>(Id3v2TagSize(song));
  if (song.size() < begin + 128) return {};
  return Bytes(song.begin() + static_cast<long>(begin), song.end() - 128);
}

std::string Id3v2Title(const fs::path& song) {
  std::string out;
  testing::RunCommand(
      "/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3; "
      "print(ID3(sys.argv[1], load_v1=False)[\"TIT2\"].text[0])' " +
          ShellQuote(song.string()) + " 2>&1",
      &out);
  return out;
}

std::vector<std::string> HiddenCopies(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename());
  }
  return names;
}

// Runs `spinvert-cli tag SONG --title TITLE` stopped at `step` and kills it
// there. Returns false when the tool never reached the step.
bool KillTagAt(const std::string& step, const fs::path& song, const std::string& title) {
  const std::string cli = testing::BinPath("spinvert-cli").string();
  std::vector<std::string> args = {cli, "tag", song.string(), "--title", title};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"SPINVERT_TEST_TAG_STOP_AT=" + step};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  // Returns when the tool stops at the step, or ends without reaching it.
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid) return false;
  if (!WIFSTOPPED(status)) return false;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(TagKilled, SongIsTheOriginalOrTheEditedOneAndTheNextSaveClearsTheCopy) {
  const Bytes original = BigSong();
  ASSERT_GT(original.size(), 4'000'000U);
  const std::string title(5000, 'k');
  struct Step {
    const char* name;
    bool replaced;  // the rename happened before the kill
  };
  for (const Step step :
       {Step{"copy-created", false}, Step{"copy-written", false}, Step{"tags-written", false},
        Step{"ready-to-replace", false}, Step{"replaced", true}}) {
    SCOPED_TRACE(step.name);
    testing::TempDir dir;
    const fs::path song = dir / "song.mp3";
    testing::WriteFileBytes(song, original);
    ASSERT_TRUE(KillTagAt(step.name, song, title)) << "the tool did not stop at the step";

    const Bytes after = testing::ReadFileBytes(song);
    if (step.replaced) {
      EXPECT_EQ(Audio(after), Audio(original));
      EXPECT_EQ(Id3v2Title(song), title + "\n");
      EXPECT_TRUE(HiddenCopies(dir.path()).empty());
    } else {
      EXPECT_TRUE(after == original) << "the song changed before the rename";
      EXPECT_EQ(HiddenCopies(dir.path()).size(), 1U) << "the killed save's copy";
    }

    // The next save finishes and leaves no copy, its own or the killed one's.
    const testing::CliResult next = testing::RunCli(
        "tag " + ShellQuote(song.string()) + " --title " + ShellQuote(title + "!"), dir);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(Audio(testing::ReadFileBytes(song)), Audio(original));
    EXPECT_EQ(Id3v2Title(song), title + "!\n");
    EXPECT_TRUE(HiddenCopies(dir.path()).empty());
  }
}

}  // namespace
}  // namespace spinvert
