// Stopping a folder walk: it ends early and keeps what it found, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "analysis/song_folder.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;

class SongFolderStopTest : public ::testing::Test {
 protected:
  // A tree of `folders` folders with `songs` empty songs each.
  void MakeTree(int folders, int songs) {
    for (int f = 0; f < folders; ++f) {
      const fs::path folder = root_ / ("Album " + std::to_string(f));
      fs::create_directories(folder);
      for (int s = 0; s < songs; ++s) std::ofstream(folder / (std::to_string(s) + ".mp3"));
    }
  }
  static std::vector<std::string> Paths(const SongFolder& found) {
    std::vector<std::string> paths;
    for (const FoundSong& song : found.songs) paths.push_back(song.path);
    return paths;
  }
  testing::TempDir dir_;
  fs::path root_ = fs::path(dir_.path()) / "Music";
};

TEST_F(SongFolderStopTest, StopRequestedBeforehandWalksNothing) {
  MakeTree(20, 10);
  std::stop_source stop;
  stop.request_stop();
  const SongFolder found = FindSongs(root_.string(), stop.get_token());
  EXPECT_TRUE(found.stopped);
  EXPECT_TRUE(found.songs.empty());
  EXPECT_TRUE(found.problems.empty());
  EXPECT_FALSE(FindSongs(root_.string()).stopped);
}

// A walk on its own thread, stopped while it runs, ends with the songs it
// found so far: the beginning of the full walk's list, nothing out of order.
TEST_F(SongFolderStopTest, StopDuringTheWalkKeepsTheSongsFoundInOrder) {
  MakeTree(400, 25);
  const std::vector<std::string> full = Paths(FindSongs(root_.string()));
  ASSERT_EQ(full.size(), 10'000u);

  int stopped_early = 0;
  for (const int delay_us : {0, 0, 500, 2000, 8000}) {
    SongFolder found;
    std::stop_source stop;
    std::thread walk([&] { found = FindSongs(root_.string(), stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    stop.request_stop();
    walk.join();
    const std::vector<std::string> paths = Paths(found);
    SCOPED_TRACE("stopped after " + std::to_string(paths.size()) + " songs");
    ASSERT_LE(paths.size(), full.size());
    EXPECT_TRUE(std::equal(paths.begin(), paths.end(), full.begin()));
    // A walk that was not stopped found everything.
    if (!found.stopped) {
      EXPECT_EQ(paths.size(), full.size());
    }
    if (found.stopped) ++stopped_early;
  }
  // A stop requested right after the thread starts always lands mid-walk.
  EXPECT_GT(stopped_early, 0);
}

}  // namespace
}  // namespace spinvert
