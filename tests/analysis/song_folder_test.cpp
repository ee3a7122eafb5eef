// Finding the songs beneath a folder, and the natural order of names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analysis/song_folder.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;

struct OrderCase {
  const char* before;
  const char* after;
};

TEST(NaturalCompareTest, NumbersCompareByValueAndLettersWithoutCase) {
  const OrderCase cases[] = {
      {"2", "10"},  // a number, not its first digit
      {"Track 9.mp3", "Track 10.mp3"},
      {"track 1", "Track 2"},  // case does not decide the order
      {"a01b", "a1c"},         // leading zeros do not count, the rest decides
      {"Album", "album"},      // equal but for case: the bytes break the tie
      {"a", "a1"},             // a prefix comes first
      {"x 99999999999999999999", "x 100000000000000000000"},  // past 64 bits
      {"B", "c"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " < " + c.after);
    EXPECT_LT(NaturalCompare(c.before, c.after), 0);
    EXPECT_GT(NaturalCompare(c.after, c.before), 0);
  }
  EXPECT_EQ(NaturalCompare("Same 1", "Same 1"), 0);
}

class SongFolderTest : public ::testing::Test {
 protected:
  void Touch(const std::string& relative) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative) << "x";
  }
  // The songs found under `root`, relative to it, and their folders.
  std::vector<std::string> Found(const SongFolder& found, const fs::path& root) {
    std::vector<std::string> names;
    for (const FoundSong& song : found.songs) {
      names.push_back(fs::path(song.path).lexically_relative(root).string() + " in '" +
                      song.relative_folder + "'");
    }
    return names;
  }
  testing::TempDir dir_;
};

TEST_F(SongFolderTest, SongsOfEveryExtensionInNaturalOrderHiddenSkipped) {
  for (const char* name :
       {"Music/Album 10/01 Intro.mp3", "Music/Album 2/10 End.MP2", "Music/Album 2/2 Mid.Mp1",
        "Music/Album 2/01 Intro.mp3", "Music/b.mp3", "Music/notes.txt", "Music/cover.mp3.jpg",
        "Music/.hidden.mp3", "Music/.trash/gone.mp3", "Music/A/B/deep.mp3"}) {
    Touch(name);
  }
  const fs::path root = dir_ / "Music";
  EXPECT_EQ(
      Found(FindSongs(root.string()), root),
      (std::vector<std::string>{"A/B/deep.mp3 in 'A/B'", "Album 2/01 Intro.mp3 in 'Album 2'",
                                "Album 2/2 Mid.Mp1 in 'Album 2'", "Album 2/10 End.MP2 in 'Album 2'",
                                "Album 10/01 Intro.mp3 in 'Album 10'", "b.mp3 in ''"}));
  EXPECT_TRUE(FindSongs(root.string()).problems.empty());
  // A hidden folder given by name is walked.
  EXPECT_EQ(Found(FindSongs((root / ".trash").string()), root / ".trash"),
            (std::vector<std::string>{"gone.mp3 in ''"}));
}

TEST_F(SongFolderTest, LinkLoopIsReportedOnceAndEveryFolderListedOnce) {
  Touch("Music/Album/song.mp3");
  Touch("Elsewhere/extra.mp3");
  fs::create_directory_symlink("..", dir_ / "Music/Album/up");             // a loop
  fs::create_directory_symlink(dir_ / "Elsewhere", dir_ / "Music/link1");  // one folder, two links
  fs::create_directory_symlink(dir_ / "Elsewhere", dir_ / "Music/link2");
  fs::create_symlink(dir_ / "Music/Album/song.mp3", dir_ / "Music/linked.mp3");
  fs::create_symlink(dir_ / "nowhere.mp3", dir_ / "Music/broken.mp3");
  const fs::path root = dir_ / "Music";
  const SongFolder found = FindSongs(root.string());
  EXPECT_EQ(Found(found, root),
            (std::vector<std::string>{"Album/song.mp3 in 'Album'", "link1/extra.mp3 in 'link1'",
                                      "linked.mp3 in ''"}));
  ASSERT_EQ(found.problems.size(), 1u);
  EXPECT_EQ(found.problems[0].path, (root / "Album/up").string());
  EXPECT_TRUE(found.problems[0].loop);
}

TEST_F(SongFolderTest, MissingFolderIsAProblemNotASong) {
  const SongFolder found = FindSongs((dir_ / "gone").string());
  EXPECT_TRUE(found.songs.empty());
  ASSERT_EQ(found.problems.size(), 1u);
  EXPECT_EQ(found.problems[0].reason, "cannot be read: No such file or directory");
  EXPECT_FALSE(found.problems[0].loop);
}

}  // namespace
}  // namespace spinvert
