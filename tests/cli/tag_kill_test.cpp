// spinvert-cli tag killed in the middle of a save, through a copy and in
// place (a song with a second name): the tool is stopped at each step of
// the save (SPINVERT_TEST_TAG_STOP_AT) and killed there. Every time, the
// song on disk must be either the untouched original or the complete
// edited song (in place: once the next run has restored it from the
// journal), and the next save must clear what the killed one left. Then
// `tag` run by another user of the song's group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "tests/analysis/stream_builder.h"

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
  return testing::KillWhereItStops(
      {testing::BinPath("spinvert-cli").string(), "tag", song.string(), "--title", title},
      "SPINVERT_TEST_TAG_STOP_AT=" + step);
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

// A song with a second name is edited in place; killed after its journal
// was written, or after the new bytes went in, the next run finds the
// journal, restores the old song and makes its own edit: both names still
// name one file, and nothing hidden stays.
TEST(TagKilled, SongWithTwoNamesIsRestoredFromItsJournalByTheNextRun) {
  const Bytes original = BigSong();
  testing::TempDir first;
  testing::WriteFileBytes(first / "song.mp3", original);
  const std::string old_title = Id3v2Title(first / "song.mp3");
  for (const std::string& title : {std::string("fits"), std::string(5000, 'k')}) {
    for (const char* step : {"ready-to-replace", "journal-written", "written-in-place"}) {
      SCOPED_TRACE(std::string(step) + (title.size() > 100 ? ", tag outgrown" : ", tag fits"));
      testing::TempDir dir;
      const fs::path song = dir / "song.mp3";
      const fs::path other = dir / "other.mp3";
      testing::WriteFileBytes(song, original);
      fs::create_hard_link(song, other);
      ASSERT_TRUE(KillTagAt(step, song, title)) << "the tool did not stop at the step";
      const bool journalled = std::string(step) != "ready-to-replace";
      EXPECT_EQ(fs::exists(dir / ".song.mp3.spinvert-journal"), journalled);
      if (!journalled || std::string(step) == "journal-written") {
        EXPECT_TRUE(testing::ReadFileBytes(other) == original) << "changed before the journal";
      } else {
        EXPECT_EQ(Id3v2Title(other), title + "\n");
      }

      const testing::CliResult next = testing::RunCli(
          "tag " + ShellQuote(song.string()) + " --album " + ShellQuote("Next"), dir);
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(fs::hard_link_count(song), 2U);
      const Bytes after = testing::ReadFileBytes(other);
      EXPECT_TRUE(after == testing::ReadFileBytes(song));
      EXPECT_EQ(Audio(after), Audio(original));
      // The killed edit was undone: the title is the old one again.
      EXPECT_EQ(Id3v2Title(other), old_title);
      EXPECT_TRUE(HiddenCopies(dir.path()).empty());
    }
  }
}

// A save killed once the new bytes were in leaves the edited song and its
// journal; `info` restores the song before it reads it, so it prints, and
// leaves, the song as it was before that save.
TEST(TagKilled, InfoRestoresTheSongBeforeReadingIt) {
  const Bytes original = BigSong();
  testing::TempDir dir;
  const fs::path song = dir / "song.mp3";
  testing::WriteFileBytes(song, original);
  fs::create_hard_link(song, dir / "other.mp3");
  const std::string old_title = Id3v2Title(song);
  ASSERT_TRUE(KillTagAt("written-in-place", song, "Killed"));
  ASSERT_EQ(Id3v2Title(song), "Killed\n");

  const testing::CliResult info = testing::RunCli("info " + ShellQuote(song.string()), dir);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find("Killed"), std::string::npos) << info.out;
  EXPECT_TRUE(testing::ReadFileBytes(song) == original);
  EXPECT_TRUE(HiddenCopies(dir.path()).empty());
}

// The song belongs to another user of a group that may write it and its
// folder (0664 in a 2775 folder); a third user of that group edits it:
// ID3v2 in place (fitting and outgrowing the tag), ID3v1 in place. The
// song keeps its owner, group and permissions, and mutagen reads the edit.
TEST(TagByGroupMember, SongOfAnotherUserInTheGroupIsEditedInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the song to another user";
  if (testing::RunCommand("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "setpriv is missing: cannot run tag as a member of the group";
  }
  constexpr unsigned kGroup = 4242, kEditor = 4243, kOwner = 65534;
  const struct {
    const char* fixture;
    std::string title;
  } rows[] = {
      {"tags/id3v24-utf8.mp3", "Group"},
      {"tags/id3v24-utf8.mp3", std::string(3000, 'g')},
      {"mpeg1-l3-cbr128-stereo-id3v1.mp3", "Group v1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + " " + row.title.substr(0, 8));
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const fs::path song = dir.Copy(row.fixture, "shared/song.mp3");
    ASSERT_EQ(::chown(song.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(song.c_str(), 0664), 0);
    const testing::CliResult result = testing::RunCli(
        "tag " + ShellQuote(song.string()) + " --title " + ShellQuote(row.title), dir,
        "setpriv --reuid=" + std::to_string(kEditor) + " --regid=" + std::to_string(kGroup) +
            " --groups=" + std::to_string(kGroup));
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(::stat(song.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 07777, 0664U);
    std::string out;
    EXPECT_EQ(testing::RunCommand(
                  "/usr/bin/python3 -c 'import sys, mutagen; print(mutagen.File(sys.argv[1], "
                  "easy=True).get(\"title\", [\"\"])[0])' " +
                      ShellQuote(song.string()) + " 2>&1",
                  &out),
              0)
        << out;
    // mutagen reads the ID3v2 tag, else the ID3v1 block.
    EXPECT_EQ(out, row.title + "\n");
    EXPECT_TRUE(HiddenCopies(folder).empty());
  }
}

}  // namespace
}  // namespace spinvert
