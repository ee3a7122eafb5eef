// The folder walker without a window: walks on their threads, taken in the
// order asked for whatever order they end in; stopped walks dropped and
// joined; the songs and problems of real walks passed on as found.
#include "analysis/folder_walker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the walker's `ended` calls, which come from the walks' threads.
class Ends {
 public:
  void Add() {
    {
      const std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // False when fewer than `count` walks have ended within the wait.
  bool WaitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A walk that waits until the test opens its folder's gate or the walk is
// asked to stop; an opened folder holds one song, "<folder>/song.mp3".
class Gates {
 public:
  SongFolder Find(const std::string& folder, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    SongFolder found;
    if (!opened_.wait(lock, stop, [&] { return open_.contains(folder); })) {
      stopped_.insert(folder);
      found.stopped = true;
      return found;
    }
    found.songs.push_back({folder + "/song.mp3", ""});
    return found;
  }
  void Open(const std::string& folder) {
    {
      const std::lock_guard lock(mutex_);
      open_.insert(folder);
    }
    opened_.notify_all();
  }
  std::set<std::string> Stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any opened_;
  std::set<std::string> open_;
  std::set<std::string> stopped_;
};

class FolderWalkerTest : public ::testing::Test {
 protected:
  Ends ends_;
  Gates gates_;
  // Declared last, so it goes first and its threads end before what they use.
  FolderWalker walker_{[this] { ends_.Add(); },
                       [this](const std::string& folder, std::stop_token stop) {
                         return gates_.Find(folder, stop);
                       }};

  // Every walk that can be taken now, as "folder(song)" words.
  std::string TakeAll() {
    std::string taken;
    while (std::optional<FolderWalker::Result> walk = walker_.TakeNext()) {
      taken += " " + walk->folder;
      for (const FoundSong& song : walk->found.songs) taken += "(" + song.path + ")";
    }
    return taken;
  }
};

struct OrderCase {
  const char* name;
  std::vector<int> end_order;  // indexes into A, B, C
  // After each walk ends: "<walk>:" and the walks taken then.
  std::string log;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << c.name;
}

class FolderWalkerOrderTest : public FolderWalkerTest,
                              public ::testing::WithParamInterface<OrderCase> {};

// However the walks end, each is taken only once every walk asked for
// before it has been taken.
TEST_P(FolderWalkerOrderTest, WalksAreTakenInTheOrderAskedFor) {
  const std::vector<std::string> folders{"A", "B", "C"};
  for (const std::string& folder : folders) walker_.Walk(folder);
  EXPECT_EQ(walker_.Pending(), 3u);
  std::string log;
  int ended = 0;
  for (const int index : GetParam().end_order) {
    gates_.Open(folders[index]);
    ASSERT_TRUE(ends_.WaitFor(++ended)) << "walk " << folders[index] << " did not end";
    log += (log.empty() ? "" : "; ") + folders[index] + ":" + TakeAll();
  }
  EXPECT_EQ(log, GetParam().log);
  EXPECT_EQ(walker_.Pending(), 0u);
  EXPECT_EQ(walker_.Running(), 0u);
  EXPECT_TRUE(gates_.Stopped().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EndOrders, FolderWalkerOrderTest,
    ::testing::Values(
        OrderCase{"InOrder", {0, 1, 2}, "A: A(A/song.mp3); B: B(B/song.mp3); C: C(C/song.mp3)"},
        OrderCase{"LastFirst", {2, 1, 0}, "C:; B:; A: A(A/song.mp3) B(B/song.mp3) C(C/song.mp3)"},
        OrderCase{
            "FirstThenLast", {0, 2, 1}, "A: A(A/song.mp3); C:; B: B(B/song.mp3) C(C/song.mp3)"},
        OrderCase{
            "MiddleFirst", {1, 0, 2}, "B:; A: A(A/song.mp3) B(B/song.mp3); C: C(C/song.mp3)"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// StopAll asks the running walks to stop, ended or not, and drops what they
// find; a walk asked for afterwards runs and is taken as usual.
TEST_F(FolderWalkerTest, StopAllDropsEveryWalkAndLaterWalksStillArrive) {
  walker_.Walk("Ended");
  gates_.Open("Ended");
  ASSERT_TRUE(ends_.WaitFor(1));
  walker_.Walk("Running");
  walker_.StopAll();
  EXPECT_EQ(walker_.Pending(), 0u);
  ASSERT_TRUE(ends_.WaitFor(2));
  EXPECT_EQ(gates_.Stopped(), std::set<std::string>{"Running"});
  EXPECT_EQ(walker_.Running(), 0u);
  EXPECT_EQ(TakeAll(), "");

  walker_.Walk("Later");
  EXPECT_EQ(walker_.Running(), 1u);
  gates_.Open("Later");
  ASSERT_TRUE(ends_.WaitFor(3));
  EXPECT_EQ(TakeAll(), " Later(Later/song.mp3)");
}

// A song passed among the walks waits for the walks asked for before it and
// goes before those asked for after it.
TEST_F(FolderWalkerTest, PassedSongsKeepTheirPlaceAmongTheWalks) {
  walker_.Walk("A");
  walker_.Pass("x.mp3");
  walker_.Walk("B");
  walker_.Pass("y.mp3");
  EXPECT_EQ(walker_.Pending(), 4u);
  gates_.Open("B");
  ASSERT_TRUE(ends_.WaitFor(1));
  EXPECT_EQ(TakeAll(), "");
  gates_.Open("A");
  ASSERT_TRUE(ends_.WaitFor(2));
  EXPECT_EQ(TakeAll(), " A(A/song.mp3) x.mp3(x.mp3) B(B/song.mp3) y.mp3(y.mp3)");
  EXPECT_EQ(walker_.Pending(), 0u);

  // Without a walk before it, a passed song is taken at once.
  walker_.Pass("z.mp3");
  const std::optional<FolderWalker::Result> alone = walker_.TakeNext();
  ASSERT_TRUE(alone.has_value());
  EXPECT_FALSE(alone->walked);
  EXPECT_EQ(alone->folder, "z.mp3");
}

// StopAll drops the walks but keeps the songs passed among them, in order;
// DropAll drops those too.
TEST_F(FolderWalkerTest, StopAllKeepsPassedSongsAndDropAllDropsThem) {
  walker_.Walk("A");
  walker_.Pass("x.mp3");
  walker_.Walk("B");
  walker_.Pass("y.mp3");
  walker_.StopAll();
  EXPECT_EQ(walker_.Pending(), 2u);
  EXPECT_EQ(TakeAll(), " x.mp3(x.mp3) y.mp3(y.mp3)");

  walker_.Walk("C");
  walker_.Pass("z.mp3");
  walker_.DropAll();
  EXPECT_EQ(walker_.Pending(), 0u);
  EXPECT_EQ(TakeAll(), "");
  ASSERT_TRUE(ends_.WaitFor(3));
  EXPECT_EQ(gates_.Stopped(), (std::set<std::string>{"A", "B", "C"}));
}

// A walker that goes while walks run asks them to stop and waits for their
// threads: when the destructor returns, every walk has returned.
TEST(FolderWalkerEndTest, DestructorStopsAndJoinsTheRunningWalks) {
  Gates gates;
  std::mutex mutex;
  int returned = 0;
  {
    FolderWalker walker({}, [&](const std::string& folder, std::stop_token stop) {
      SongFolder found = gates.Find(folder, stop);
      const std::lock_guard lock(mutex);
      ++returned;
      return found;
    });
    walker.Walk("A");
    walker.Walk("B");
    walker.StopAll();  // A and B move to the stopped walks
    walker.Walk("C");  // still pending when the walker goes
  }
  EXPECT_EQ(gates.Stopped(), (std::set<std::string>{"A", "B", "C"}));
  const std::lock_guard lock(mutex);
  EXPECT_EQ(returned, 3);
}

// Real walks (FindSongs) side by side: each result carries its folder's
// songs in natural order and its problems, and they arrive in the order
// asked for.
TEST(FolderWalkerFindSongsTest, SongsAndProblemsOfEachFolderArriveAsFound) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "Songs/sub");
  for (const char* name : {"Songs/Track 10.mp3", "Songs/Track 2.mp3", "Songs/sub/x.mp2"}) {
    std::ofstream(root / name).put('\0');
  }
  fs::create_directories(root / "Loop");
  std::ofstream(root / "Loop/a.mp3").put('\0');
  fs::create_directory_symlink(".", root / "Loop/up");  // back to Loop

  struct Expected {
    std::string folder;
    std::vector<std::string> songs;                      // relative to the folder
    std::vector<std::pair<std::string, bool>> problems;  // relative path, loop
  };
  const std::vector<Expected> expected{
      {"Songs", {"sub/x.mp2", "Track 2.mp3", "Track 10.mp3"}, {}},
      {"Loop", {"a.mp3"}, {{"up", true}}},
      {"Missing", {}, {{"", false}}},
  };

  Ends ends;
  FolderWalker walker([&] { ends.Add(); });
  for (const Expected& folder : expected) walker.Walk((root / folder.folder).string());
  ASSERT_TRUE(ends.WaitFor(static_cast<int>(expected.size())));
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.folder);
    std::optional<FolderWalker::Result> walk = walker.TakeNext();
    ASSERT_TRUE(walk.has_value());
    const fs::path folder = root / want.folder;
    EXPECT_EQ(walk->folder, folder.string());
    std::vector<std::string> songs;
    for (const FoundSong& song : walk->found.songs) {
      songs.push_back(fs::path(song.path).lexically_relative(folder).generic_string());
    }
    EXPECT_EQ(songs, want.songs);
    std::vector<std::pair<std::string, bool>> problems;
    for (const FolderProblem& problem : walk->found.problems) {
      const std::string relative = fs::path(problem.path).lexically_relative(folder).string();
      problems.emplace_back(relative == "." ? "" : relative, problem.loop);
      EXPECT_FALSE(problem.reason.empty());
    }
    EXPECT_EQ(problems, want.problems);
    EXPECT_FALSE(walk->found.stopped);
  }
  EXPECT_FALSE(walker.TakeNext().has_value());
}

}  // namespace
}  // namespace spinvert
