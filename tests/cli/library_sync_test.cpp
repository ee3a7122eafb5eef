// A WAV library kept in step with a music library over several runs of
// `decode --update --prune`: what each run does with each song, what a dry
// run leaves (everything), and which files are never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

constexpr const char* kSyncSong = "mpeg1-l3-cbr128-crc.mp3";
constexpr const char* kSyncOtherSong = "mpeg2-l3-cbr64-stereo-22k.mp3";

class LibrarySyncTest : public ::testing::Test {
 protected:
  void Song(const std::string& fixture, const std::string& as) {
    fs::create_directories((dir_ / as).parent_path());
    dir_.Copy(fixture, as);
  }
  // Runs the tool in the test folder; stdout, with stderr in err_.
  std::string Cli(const std::string& args, int* status = nullptr) {
    std::string out;
    const int code =
        testing::RunCommand("cd " + ShellQuote(dir_.path().string()) + " && " +
                                ShellQuote(testing::BinPath("spinvert-cli").string()) + " " + args +
                                " 2>" + ShellQuote((dir_ / "stderr.txt").string()),
                            &out);
    if (status != nullptr) *status = code;
    const testing::Bytes err = testing::ReadFileBytes(dir_ / "stderr.txt");
    err_.assign(err.begin(), err.end());
    return out;
  }
  std::string Sync(const std::string& extra = {}) {
    int status = -1;
    std::string out =
        Cli("decode --update --prune --keep-tree -j 2 -q " + extra + " -o out Music", &status);
    EXPECT_EQ(status, 0) << err_;
    return out;
  }
  // Every file below out/ with its size, time and inode.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      files[entry.path().lexically_relative(dir_ / "out")] =
          std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_nsec) + " " +
          std::to_string(info.st_mtim.tv_sec) + " " + std::to_string(info.st_ino);
    }
    return files;
  }
  // "action path" of each JSON line.
  std::vector<std::string> Actions(const std::string& json) {
    std::vector<std::string> actions;
    std::istringstream in(json);
    for (std::string line; std::getline(in, line);) {
      const auto field = [&line](const std::string& key) {
        const std::size_t at = line.find("\"" + key + "\": \"");
        if (at == std::string::npos) return std::string("?");
        const std::size_t begin = at + key.size() + 5;
        return line.substr(begin, line.find('"', begin) - begin);
      };
      actions.push_back(field("action") + " " + field("status") + " " + field("output"));
    }
    std::sort(actions.begin(), actions.end());
    return actions;
  }
  testing::TempDir dir_;
  std::string err_;
};

TEST_F(LibrarySyncTest, RetaggedMovedChangedAndDeletedSongsOverThreeRuns) {
  Song(kSyncSong, "Music/A/1.mp3");
  Song(kSyncOtherSong, "Music/A/2.mp3");
  Song(kSyncSong, "Music/B/3.mp3");
  Song(kSyncOtherSong, "Music/B/4.mp3");
  Song(kSyncOtherSong, "Music/B/5.mp3");
  Sync();
  ASSERT_TRUE(fs::exists(dir_ / "out/B/5.wav")) << err_;
  // Files the user put there, or changed, are never Spinvert's to remove.
  testing::WriteFileBytes(dir_ / "out/B/mine.wav", testing::Bytes(44, 'm'));
  fs::last_write_time(dir_ / "out/B/5.wav",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  const testing::WavContents first_1 = testing::ReadWav(dir_ / "out/A/1.wav");
  struct stat moved_before {};
  ::stat((dir_ / "out/B/3.wav").c_str(), &moved_before);

  // Retag one song, re-encode one, move one, delete two.
  int status = -1;
  Cli("tag --title Retitled Music/A/1.mp3", &status);
  ASSERT_EQ(status, 0) << err_;
  dir_.Copy(kSyncSong, "Music/A/2.mp3");
  fs::create_directories(dir_ / "Music/C");
  fs::rename(dir_ / "Music/B/3.mp3", dir_ / "Music/C/3.mp3");
  fs::remove(dir_ / "Music/B/4.mp3");
  fs::remove(dir_ / "Music/B/5.mp3");

  const std::map<std::string, std::string> before = Snapshot();
  const std::vector<std::string> planned = Actions(Sync("--dry-run --json"));
  EXPECT_EQ(Snapshot(), before) << "a dry run changed something";
  const std::vector<std::string> expected_plan = {
      "move planned out/C/3.wav", "remove planned out/B/4.wav", "retag planned out/A/1.wav",
      "update planned out/A/2.wav"};
  EXPECT_EQ(planned, expected_plan);

  const std::vector<std::string> done = Actions(Sync("--json"));
  const std::vector<std::string> expected_done = {
      "move written out/C/3.wav", "remove removed out/B/4.wav", "retag written out/A/1.wav",
      "update written out/A/2.wav"};
  EXPECT_EQ(done, expected_done) << err_;
  // Retagged: the same samples under the new title.
  const testing::WavContents retagged = testing::ReadWav(dir_ / "out/A/1.wav");
  EXPECT_EQ(retagged.data, first_1.data);
  EXPECT_TRUE(retagged.sizes_agree);
  bool titled = false;
  for (const auto& [id, body] : retagged.trailing) {
    titled = titled || std::string(body.begin(), body.end()).find("Retitled") != std::string::npos;
  }
  EXPECT_TRUE(titled);
  // Moved, not decoded: the same file.
  struct stat moved_after {};
  ASSERT_EQ(::stat((dir_ / "out/C/3.wav").c_str(), &moved_after), 0);
  EXPECT_EQ(moved_after.st_ino, moved_before.st_ino);
  EXPECT_FALSE(fs::exists(dir_ / "out/B/3.wav"));
  // Re-encoded: decoded again over its WAV, as mpg123 decodes it.
  const testing::WavContents reference =
      testing::Mpg123Wav(dir_ / "Music/A/2.mp3", dir_ / "ref.wav");
  ASSERT_FALSE(reference.data.empty());
  EXPECT_EQ(testing::ReadWav(dir_ / "out/A/2.wav").data, reference.data);
  EXPECT_FALSE(fs::exists(dir_ / "out/A/2 (2).wav"));
  // Gone: only the unchanged WAV of a deleted song.
  EXPECT_FALSE(fs::exists(dir_ / "out/B/4.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "out/B/5.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "out/B/mine.wav"));

  // Third run: nothing to do, and nothing appended to the records.
  const std::map<std::string, std::string> settled = Snapshot();
  EXPECT_EQ(Actions(Sync("--json")),
            (std::vector<std::string>{"skip skipped out/A/1.wav", "skip skipped out/A/2.wav",
                                      "skip skipped out/C/3.wav"}));
  EXPECT_EQ(Snapshot(), settled);

  // A folder whose songs are all gone goes with its record.
  fs::remove_all(dir_ / "Music/C");
  Sync();
  EXPECT_FALSE(fs::exists(dir_ / "out/C")) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "out/A/1.wav"));
}

// An in-place retag killed half way (new tags in, old size field) leaves
// its journal; the next run puts the WAV back, finds it as recorded and
// retags it, so no second WAV is made and the samples never change.
TEST_F(LibrarySyncTest, KilledRetagIsPutBackAndDoneAgain) {
  Song(kSyncSong, "Music/1.mp3");
  Sync();
  const testing::WavContents first = testing::ReadWav(dir_ / "out/1.wav");
  int status = -1;
  Cli("tag --title Retitled Music/1.mp3", &status);
  ASSERT_EQ(status, 0) << err_;

  ASSERT_TRUE(
      testing::KillWhereItStops({testing::BinPath("spinvert-cli").string(), "decode", "--update",
                                 "-q", "-o", (dir_ / "out").string(), (dir_ / "Music").string()},
                                "SPINVERT_TEST_RETAG_STOP=1"))
      << "the retag was not reached";
  bool journal = false;
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
    journal = journal || entry.path().filename().string().ends_with(".spinvert-retag");
  }
  EXPECT_TRUE(journal);

  const std::vector<std::string> done = Actions(Sync("--json"));
  EXPECT_EQ(done, (std::vector<std::string>{"retag written out/1.wav"})) << err_;
  const testing::WavContents retagged = testing::ReadWav(dir_ / "out/1.wav");
  EXPECT_EQ(retagged.data, first.data);
  EXPECT_TRUE(retagged.sizes_agree);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".spinvert-sources", "1.wav"}));
}

TEST_F(LibrarySyncTest, PruneOnlyBelowTheFoldersGivenAndNeverForAMissingInput) {
  Song(kSyncSong, "Music/A/1.mp3");
  Song(kSyncSong, "Other/2.mp3");
  int status = -1;
  Cli("decode -q -o out Music/A Other", &status);
  ASSERT_EQ(status, 0) << err_;
  fs::remove(dir_ / "Other/2.mp3");
  // Other is not an input of this run: its song's WAV stays.
  Cli("decode --prune -q -o out Music/A", &status);
  EXPECT_EQ(status, 0) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "out/2.wav"));
  // An input that is not there (a drive not mounted) prunes nothing.
  fs::remove_all(dir_ / "Music");
  Cli("decode --prune -q -o out Music/A", &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "out/1.wav"));
}

}  // namespace
}  // namespace spinvert
