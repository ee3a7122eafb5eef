// The folders --keep-tree gives listed songs: CommonFolder, FolderUnderBase
// and KeepListedTree.
#include "cli/list_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace spinvert::cli {
namespace {

TEST(CommonFolderTest, DeepestFolderHoldingAll) {
  struct Case {
    std::vector<std::string> folders;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"/m/a"}, "/m/a"},
      {{"/m/a/x", "/m/a/y", "/m/a"}, "/m/a"},
      // Names are compared whole: "Album 1" does not hold "Album 10".
      {{"/m/Album 1", "/m/Album 10"}, "/m"},
      {{"/m/a", "/n/a"}, "/"},
      {{"/m/./a/../b", "/m/b/c/"}, "/m/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommonFolder(c.folders), c.expected) << ::testing::PrintToString(c.folders);
  }
}

TEST(FolderUnderBaseTest, RelativeFolderOrNothingOutsideTheBase) {
  struct Case {
    const char* folder;
    const char* base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/m/a", "/m/a", ""},
      {"/m/a/b/c", "/m", "a/b/c"},
      {"/m/a/", "/m/", "a"},
      {"/m/a/../b", "/m", "b"},
      {"/m/x/../../n", "/m", std::nullopt},  // climbs out by ".."
      {"/m", "/m/a", std::nullopt},          // above the base
      {"/n/a", "/m", std::nullopt},          // beside it
      {"/m/ab", "/m/a", std::nullopt},       // a longer name is another folder
      {"/", "/", ""},
      {"/m/a", "/", "m/a"},
      // Relative paths are compared by name too; a ".." left over never passes.
      {"../a", "", std::nullopt},
      {"m/a", "m", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderUnderBase(c.folder, c.base), c.expected) << c.folder << " under " << c.base;
  }
}

TEST(KeepListedTreeTest, PlacesListedSongsAndRefusesThoseOutsideTheBase) {
  struct Case {
    const char* label;
    std::string base;
    std::vector<std::string> folders;  // of the songs kept, in order
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"common folder", "", {"A", "A", "B/C", "Walked"}, {}},
      {"explicit base", "/lib/m", {"A", "A", "B/C", "Walked"}, {"/lib/other/x.mp3"}},
      {"base below",
       "/lib/m/B",
       {"C", "Walked"},
       {"/lib/m/A/1.mp3", "/lib/m/./A/2.mp3", "/lib/other/x.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GatheredInputs gathered;
    gathered.songs = {{"/lib/m/A/1.mp3", "", true},
                      {"/lib/m/./A/2.mp3", "", true},
                      {"/lib/m/B/C/3.mp3", "", true},
                      {"/walked/Walked/4.mp3", "Walked", false},  // a folder input's song
                      {"/lib/other/x.mp3", "", true}};
    if (c.base.empty()) gathered.songs.pop_back();
    KeepListedTree(gathered, c.base);
    std::vector<std::string> folders;
    for (const InputSong& song : gathered.songs) folders.push_back(song.relative_folder);
    EXPECT_EQ(folders, c.folders);
    std::vector<std::string> refused;
    for (const InputProblem& problem : gathered.problems) {
      refused.push_back(problem.path);
      EXPECT_EQ(problem.reason, "outside the --base folder " + c.base);
    }
    EXPECT_EQ(refused, c.refused);
  }
}

// Songs of folder inputs keep the folder below their input, unless a base
// is given: then they take their folder below it, as listed songs do.
TEST(KeepListedTreeTest, BasePlacesFolderInputsSongsToo) {
  struct Case {
    const char* label;
    std::string base;
    std::vector<std::string> folders;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"no base: below the input", "", {"Album", "", ""}, {}},
      {"library base", "/lib/Music", {"Artist/Album", "Artist", ""}, {}},
      {"the input itself", "/lib/Music/Artist", {"Album", "", ""}, {}},
      {"base elsewhere",
       "/lib/Other",
       {""},
       {"/lib/Music/Artist/Album/1.mp3", "/lib/Music/Artist/2.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GatheredInputs gathered;
    // Two songs of the folder input /lib/Music/Artist, and one named alone.
    gathered.songs = {{"/lib/Music/Artist/Album/1.mp3", "Album", false, true},
                      {"/lib/Music/Artist/2.mp3", "", false, true},
                      {"/elsewhere/3.mp3", "", false, false}};
    KeepListedTree(gathered, c.base);
    std::vector<std::string> folders;
    for (const InputSong& song : gathered.songs) folders.push_back(song.relative_folder);
    EXPECT_EQ(folders, c.folders);
    std::vector<std::string> refused;
    for (const InputProblem& problem : gathered.problems) refused.push_back(problem.path);
    EXPECT_EQ(refused, c.refused);
  }
}

}  // namespace
}  // namespace spinvert::cli
