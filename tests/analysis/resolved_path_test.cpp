// platform::ResolvedPath, which the tag journal of an interrupted save is
// found by: every link and "." or ".." resolved, as the system's own
// canonical form gives it, and nothing for a path that names no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;

TEST(ResolvedPathTest, ResolvesLinksAndDotsLikeTheSystemsCanonicalForm) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "sub");
  testing::WriteFileBytes(root / "sub" / "song.mp3", {1});
  testing::WriteFileBytes(root / "sub" / "x (deleted)", {2});
  fs::create_directory_symlink(root / "sub", root / "folder-link");
  fs::create_symlink("sub/song.mp3", root / "song-link.mp3");
  fs::create_symlink(root / "nowhere.mp3", root / "dangling.mp3");

  struct Case {
    fs::path given;
    std::optional<fs::path> resolved;
  };
  const std::vector<Case> cases = {
      {root / "sub" / "song.mp3", root / "sub" / "song.mp3"},
      {root / "folder-link" / "song.mp3", root / "sub" / "song.mp3"},
      {root / "song-link.mp3", root / "sub" / "song.mp3"},
      {root / "sub" / ".." / "folder-link" / "." / "song.mp3", root / "sub" / "song.mp3"},
      {root / "folder-link", root / "sub"},
      // A name that reads like the system's mark of a removed file.
      {root / "folder-link" / "x (deleted)", root / "sub" / "x (deleted)"},
      {root / "missing.mp3", std::nullopt},
      {root / "dangling.mp3", std::nullopt},
      {root / "sub" / "song.mp3" / "inside", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    const std::optional<std::string> got = platform::ResolvedPath(c.given.string());
    ASSERT_EQ(got.has_value(), c.resolved.has_value());
    if (got) {
      EXPECT_EQ(*got, c.resolved->string());
      EXPECT_EQ(*got, fs::canonical(c.given).string());
    }
  }
}

}  // namespace
}  // namespace spinvert
