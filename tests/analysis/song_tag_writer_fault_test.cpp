// A save through a copy disturbed at its last step, just before the rename:
// whatever another program did to the song there, the writer must leave the
// file it finds as it is, remove its copy and say so. A save in place
// (ID3v1 only) while another program appends to the song: nothing appended
// is lost and the result says where the tag went. Then the clean-up of
// copies that killed saves left behind, and the journals of saves in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/audio_file_info.h"
#include "analysis/id3.h"
#include "analysis/song_tag_writer.h"
#include "tests/analysis/stream_builder.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the hook however the test ends.
struct HookGuard {
  explicit HookGuard(TagWriteStepHook hook) { SetTagWriteStepHookForTesting(std::move(hook)); }
  ~HookGuard() { SetTagWriteStepHookForTesting({}); }
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;
};

struct Disturbance {
  const char* name;
  // Does something to the song; returns what must then be at its path
  // (nullopt: nothing).
  std::function<std::optional<Bytes>(const fs::path& song)> act;
};

void PrintTo(const Disturbance& row, std::ostream* os) {
  *os << row.name;
}

const Bytes kOther = {'n', 'e', 'w', 'e', 'r'};

std::vector<Disturbance> Disturbances() {
  return {
      {"replaced_by_another_file",
       [](const fs::path& song) -> std::optional<Bytes> {
         // As an editor or a download saves: a new file renamed over it.
         testing::WriteFileBytes(song.string() + ".part", kOther);
         fs::rename(song.string() + ".part", song);
         return kOther;
       }},
      {"grown_in_place",
       [](const fs::path& song) -> std::optional<Bytes> {
         Bytes bytes = testing::ReadFileBytes(song);
         bytes.push_back(0);
         testing::WriteFileBytes(song, bytes);
         return bytes;
       }},
      {"same_bytes_newer_time",
       [](const fs::path& song) -> std::optional<Bytes> {
         // Another program rewrote it with the same length (e.g. its own
         // ID3v1 edit): only the modification time tells.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
         EXPECT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
         return testing::ReadFileBytes(song);
       }},
      {"removed",
       [](const fs::path& song) -> std::optional<Bytes> {
         fs::remove(song);
         return std::nullopt;
       }},
  };
}

class DisturbedSave : public ::testing::TestWithParam<Disturbance> {};

TEST_P(DisturbedSave, LeavesWhatItFindsAndRemovesItsCopy) {
  testing::TempDir dir;
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
  std::optional<Bytes> expected;
  int calls = 0;
  HookGuard guard([&](TagWriteStep step, const std::string& path, const std::string& copy) {
    if (step != TagWriteStep::kReadyToReplace) return;
    ++calls;
    EXPECT_EQ(path, song.string());
    EXPECT_TRUE(fs::exists(copy));
    expected = GetParam().act(song);
  });
  SongTagEdit edit;
  edit.title = std::string(5000, 'x');  // grows past the padding: a copy
  const platform::Status result = WriteSongTags(song.string(), edit);
  ASSERT_EQ(calls, 1);
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.text().find("changed or replaced"), std::string::npos) << result.text();
  if (expected) {
    EXPECT_EQ(testing::ReadFileBytes(song), *expected);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"song.mp3"});
  } else {
    EXPECT_FALSE(fs::exists(song));
    EXPECT_TRUE(Entries(dir.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(SongTagWriter, DisturbedSave, ::testing::ValuesIn(Disturbances()),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program appends to the song at a step of a save in place, as a
// download or a recorder would (O_APPEND, no lock).
struct AppendAt {
  const char* name;
  TagWriteStep step;
  bool every_time;     // at each time the step comes, else the first only
  const char* result;  // empty: success; else what the message says
};

void PrintTo(const AppendAt& row, std::ostream* os) {
  *os << row.name;
}

// The n-th bytes the other program appends: 200 of them, never "TAG".
Bytes Appended(int n) {
  Bytes bytes(200, static_cast<std::uint8_t>('a' + n));
  bytes[0] = static_cast<std::uint8_t>('0' + n);
  return bytes;
}

void AppendTo(const fs::path& song, const Bytes& bytes) {
  const int fd = ::open(song.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

Bytes BlockBytes(AudioFileInfo fields, const std::string& title) {
  fields.Title = title;
  const TagBlock block = BuildTagBlock(fields);
  return Bytes(block.begin(), block.end());
}

class AppendedDuringSave
    : public ::testing::TestWithParam<std::tuple<AppendAt, const char* /*fixture*/>> {};

TEST_P(AppendedDuringSave, NothingAppendedIsLostAndTheResultSaysWhereTheTagWent) {
  // Plain names, not a structured binding: the hook below captures them.
  const AppendAt& row = std::get<0>(GetParam());
  const char* const fixture = std::get<1>(GetParam());
  testing::TempDir dir;
  const fs::path song = dir.Copy(fixture, "song.mp3");
  const Bytes before = testing::ReadFileBytes(song);
  const std::span<const std::uint8_t> last = std::span(before).last(kTagBlockSize);
  AudioFileInfo old_fields, no_fields;
  old_fields.Genre = no_fields.Genre = kNoGenre;
  const bool had_block = IsTagBlock(last);
  if (had_block) ReadTagBlock(last.first<kTagBlockSize>(), old_fields);

  std::vector<Bytes> appended;
  HookGuard guard([&](TagWriteStep step, const std::string&, const std::string& copy) {
    EXPECT_TRUE(copy.empty()) << "an ID3v1 edit goes through no copy";
    if (step != row.step || (!row.every_time && !appended.empty())) return;
    appended.push_back(Appended(static_cast<int>(appended.size())));
    AppendTo(song, appended.back());
  });
  SongTagEdit edit;
  edit.title = "Edited";
  const platform::Status result = WriteSongTags(song.string(), edit);
  if (*row.result == '\0') {
    EXPECT_TRUE(result.ok()) << result.text();
  } else {
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.text().find(row.result), std::string::npos) << result.text();
  }

  // What the song must hold: its bytes, everything appended in order, and
  // the block where the result says it went.
  Bytes expected = before;
  if (row.step == TagWriteStep::kBlockWritten) {
    // Written where the song ended, over its block or after it; the
    // append came after the write.
    if (had_block) expected.resize(expected.size() - kTagBlockSize);
    testing::Append(expected, BlockBytes(had_block ? old_fields : no_fields, "Edited"));
    for (const Bytes& bytes : appended) testing::Append(expected, bytes);
  } else {
    // Looked at again: the song no longer ends in a block, so one is
    // appended after what the other program wrote, or none when it never
    // stopped writing.
    for (const Bytes& bytes : appended) testing::Append(expected, bytes);
    if (result.ok()) testing::Append(expected, BlockBytes(no_fields, "Edited"));
  }
  EXPECT_EQ(testing::ReadFileBytes(song), expected);
}

INSTANTIATE_TEST_SUITE_P(
    SongTagWriter, AppendedDuringSave,
    ::testing::Combine(
        ::testing::Values(AppendAt{"between_the_looks_once", TagWriteStep::kBlockMeasured, false,
                                   ""},
                          AppendAt{"between_the_looks_always", TagWriteStep::kBlockMeasured, true,
                                   "kept changing"},
                          AppendAt{"after_the_write", TagWriteStep::kBlockWritten, false, "grew"}),
        ::testing::Values("mpeg1-l3-cbr128-stereo-id3v1.mp3", "mpeg1-l3-cbr64-mono-notag.mp3")),
    [](const auto& info) {
      const std::string fixture = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) +
             (fixture.find("id3v1") != std::string::npos ? "_over_a_block" : "_after_the_song");
    });

// A full disk during an ID3v1 append, with no room at all and with room
// for part of the block: the part written is cut off again, as the song
// still ends in it, and the song is as it was.
TEST(SongTagWriter, FullDiskInPlaceLeavesTheSongAsItWas) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{64}}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    testing::TempDir dir;
    const fs::path folder = dir / "songs";
    testing::TestMount mount = testing::TestMount::Tmpfs(folder, "size=64k");
    if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as a full disk";
    // The song ends `room` bytes before the end of a page, which tmpfs
    // has already given it; the next page cannot be had.
    Bytes bytes = testing::CbrStream(30);
    bytes.resize(3 * 4096 - room);
    const fs::path song = folder / "song.mp3";
    testing::WriteFileBytes(song, bytes);
    {
      std::ofstream filler(folder / "filler", std::ios::binary);
      const std::vector<char> block(4096, 0);
      while (filler.write(block.data(), block.size())) {
      }
    }
    SongTagEdit edit;
    edit.title = "Full";
    const platform::Status result = WriteSongTags(song.string(), edit);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), ENOSPC) << result.text();
    EXPECT_EQ(result.text().find("stay"), std::string::npos) << result.text();
    EXPECT_EQ(testing::ReadFileBytes(song), bytes);
  }
}

TEST(SongTagWriter, UndisturbedSaveGoesThroughEveryStepInOrder) {
  testing::TempDir dir;
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
  std::vector<std::string> steps;
  HookGuard guard([&](TagWriteStep step, const std::string&, const std::string& copy) {
    steps.emplace_back(TagWriteStepName(step));
    // The copy is hidden and in the song's folder, so the rename is atomic.
    EXPECT_EQ(fs::path(copy).parent_path(), song.parent_path());
    EXPECT_EQ(fs::path(copy).filename().string().front(), '.');
  });
  SongTagEdit edit;
  edit.title = std::string(5000, 'x');
  ASSERT_TRUE(WriteSongTags(song.string(), edit).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"copy-created", "copy-written", "tags-written",
                                             "ready-to-replace", "replaced"}));
}

TEST(SongTagWriter, CopyWhoseAudioDiffersIsNeverRenamedOverTheSong) {
  testing::TempDir dir;
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
  const Bytes before = testing::ReadFileBytes(song);
  // One byte of the last audio frame spoilt on the way (a bad disk, a bug).
  HookGuard guard([&](TagWriteStep step, const std::string&, const std::string& copy) {
    if (step != TagWriteStep::kTagsWritten) return;
    Bytes bytes = testing::ReadFileBytes(copy);
    bytes[bytes.size() - 200] ^= 0x55;
    testing::WriteFileBytes(copy, bytes);
  });
  SongTagEdit edit;
  edit.title = std::string(5000, 'x');
  const platform::Status result = WriteSongTags(song.string(), edit);
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.text().find("audio"), std::string::npos) << result.text();
  EXPECT_EQ(testing::ReadFileBytes(song), before);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"song.mp3"});
}

// Songs whose tags TagLib cannot rewrite as players read them are refused
// whole, not half edited.
TEST(SongTagWriter, TagsTagLibCannotRewriteLeaveTheSongAsItIs) {
  const struct {
    const char* fixture;
    const char* says;
  } rows[] = {
      // TagLib would take the whole stream for the tag and drop it.
      {"tags/lying-size.mp3", "no audio"},
      // TagLib writes ID3v2 only at the start; the old tag would still win.
      {"tags/id3v24-footer-end.mp3", "at the end"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    testing::TempDir dir;
    const fs::path song = dir.Copy(row.fixture, "song.mp3");
    const Bytes before = testing::ReadFileBytes(song);
    SongTagEdit edit;
    edit.title = "x";
    const platform::Status result = WriteSongTags(song.string(), edit);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.text().find(row.says), std::string::npos) << result.text();
    EXPECT_EQ(testing::ReadFileBytes(song), before);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"song.mp3"});
  }
}

TEST(SongTagWriter, SymbolicLinkStaysALinkAndItsSongGetsTheEdit) {
  testing::TempDir dir;
  fs::create_directory(dir / "music");
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "music/song.mp3");
  const fs::path link = dir / "link.mp3";
  fs::create_symlink("music/song.mp3", link);
  SongTagEdit edit;
  edit.title = std::string(5000, 'x');  // through a copy, renamed
  ASSERT_TRUE(WriteSongTags(link.string(), edit).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "music/song.mp3");
  EXPECT_GT(fs::file_size(song), 5000U);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link.mp3", "music"}));
  EXPECT_EQ(Entries(dir / "music"), std::vector<std::string>{"song.mp3"});
}

TEST(SongTagWriter, NextSaveRemovesCopiesThatDeadProcessesLeft) {
  testing::TempDir dir;
  const std::string fixtures[] = {"tags/id3v24-utf8.mp3", "mpeg1-l3-cbr128-stereo-id3v1.mp3"};
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);  // through a copy, and in place
    const fs::path song = dir.Copy(fixture, "song.mp3");
    // Beyond any pid the system hands out: a process that is gone.
    const std::string dead = ".song.mp3.spinvert-4194305-0.tmp";
    // This test's parent is alive: its copy is a save in progress.
    const std::string live = ".song.mp3.spinvert-" + std::to_string(::getppid()) + "-0.tmp";
    const std::string other_song = ".other.mp3.spinvert-4194305-0.tmp";
    const std::string not_ours = ".song.mp3.spinvert-notes.tmp";
    for (const auto& name : {dead, live, other_song, not_ours})
      testing::WriteFileBytes(dir / name, kOther);

    SongTagEdit edit;
    edit.title = "Clean";
    ASSERT_TRUE(WriteSongTags(song.string(), edit).ok());
    std::vector<std::string> left = {live, not_ours, other_song, "song.mp3"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Entries(dir.path()), left);
    for (const auto& name : left) fs::remove(dir / name);
  }
}

// The journal a save in place (a song with a second name) leaves when it
// stops after writing it: the song as it was at that step and the journal
// are put back after the save, as a killed save leaves them. Recovery and
// the next save restore the old song first; a damaged journal is refused,
// one of another file removed.
TEST(SongTagWriter, JournalOfAStoppedSaveInPlaceRestoresTheSong) {
  const struct {
    const char* name;
    TagWriteStep step;
    std::function<void(Bytes& journal)> spoil;  // nullptr: as written
    const char* says;                           // empty: restored
  } rows[] = {
      {"after_the_journal", TagWriteStep::kJournalWritten, nullptr, ""},
      {"after_the_new_bytes", TagWriteStep::kWrittenInPlace, nullptr, ""},
      {"journal_damaged", TagWriteStep::kWrittenInPlace,
       [](Bytes& journal) { journal[journal.size() / 2] ^= 1; }, "damaged"},
  };
  for (const auto& row : rows) {
    for (const bool fits : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (fits ? ", tag fits" : ", tag outgrown"));
      testing::TempDir dir;
      const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
      fs::create_hard_link(song, dir / "other.mp3");
      const Bytes before = testing::ReadFileBytes(song);
      const fs::path journal = dir / ".song.mp3.spinvert-journal";
      Bytes at_step, journal_at_step;
      {
        HookGuard guard([&](TagWriteStep step, const std::string&, const std::string&) {
          if (step != row.step) return;
          at_step = testing::ReadFileBytes(song);
          journal_at_step = testing::ReadFileBytes(journal);
        });
        SongTagEdit edit;
        edit.title = fits ? "Short" : std::string(5000, 'x');
        ASSERT_TRUE(WriteSongTags(song.string(), edit).ok());
      }
      ASSERT_FALSE(journal_at_step.empty());
      if (row.spoil) row.spoil(journal_at_step);
      testing::WriteFileBytes(song, at_step);  // same inode: both names
      testing::WriteFileBytes(journal, journal_at_step);

      const platform::Status recovered = RecoverInterruptedTagSave(song.string());
      if (*row.says != '\0') {
        EXPECT_NE(recovered.text().find(row.says), std::string::npos) << recovered.text();
        SongTagEdit edit;
        edit.album = "Refused";
        const platform::Status next = WriteSongTags(song.string(), edit);
        EXPECT_NE(next.text().find(row.says), std::string::npos) << next.text();
        EXPECT_EQ(testing::ReadFileBytes(song), at_step);
        EXPECT_TRUE(fs::exists(journal));
        continue;
      }
      EXPECT_TRUE(recovered.ok()) << recovered.text();
      EXPECT_EQ(testing::ReadFileBytes(dir / "other.mp3"), before);
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

// A library's songs checked one after another (info) read each folder's
// names once; the song whose save was stopped is restored wherever its
// journal lies: in its own folder, beside the song a link names (in a
// folder with no journal of its own), below a linked folder.
TEST(SongTagWriter, InterruptedSavesOfALibraryAreFoundFolderByFolder) {
  testing::TempDir dir;
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "clean");
  fs::create_directories(dir / "targets");
  fs::create_directories(dir / "behind");
  // The song at `song` left as a save stopped after its new bytes leaves it.
  const auto stop_a_save = [](const fs::path& song) {
    fs::create_hard_link(song, song.string() + ".other");  // saved in place
    const fs::path journal =
        song.parent_path() / ("." + song.filename().string() + ".spinvert-journal");
    Bytes at_step, journal_at_step;
    {
      HookGuard guard([&](TagWriteStep step, const std::string&, const std::string&) {
        if (step != TagWriteStep::kWrittenInPlace) return;
        at_step = testing::ReadFileBytes(song);
        journal_at_step = testing::ReadFileBytes(journal);
      });
      SongTagEdit edit;
      edit.title = "Stopped";
      ASSERT_TRUE(WriteSongTags(song.string(), edit).ok());
    }
    testing::WriteFileBytes(song, at_step);
    testing::WriteFileBytes(journal, journal_at_step);
  };
  const fs::path plain = dir.Copy("tags/id3v24-utf8.mp3", "plain/song.mp3");
  const fs::path clean = dir.Copy("tags/id3v24-utf8.mp3", "clean/song.mp3");
  const fs::path target = dir.Copy("tags/id3v24-utf8.mp3", "targets/song.mp3");
  const fs::path behind = dir.Copy("tags/id3v24-utf8.mp3", "behind/song.mp3");
  const Bytes before = testing::ReadFileBytes(plain);
  for (const fs::path& song : {plain, target, behind}) ASSERT_NO_FATAL_FAILURE(stop_a_save(song));
  fs::create_symlink(target, dir / "clean/link.mp3");
  fs::create_symlink(dir / "behind", dir / "linked");
  ASSERT_NE(testing::ReadFileBytes(plain), before);

  InterruptedTagSaves saves;
  for (const fs::path& given : {clean, dir / "clean/link.mp3", plain, dir / "linked/song.mp3"}) {
    SCOPED_TRACE(given.string());
    EXPECT_TRUE(saves.Recover(given.string()).ok());
  }
  for (const fs::path& song : {plain, clean, target, behind}) {
    SCOPED_TRACE(song.string());
    EXPECT_EQ(testing::ReadFileBytes(song), before);
    EXPECT_FALSE(fs::exists(song.parent_path() / ".song.mp3.spinvert-journal"));
  }
}

TEST(SongTagWriter, JournalOfAnotherFileIsRemovedAndTheSaveGoesOn) {
  testing::TempDir dir;
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
  fs::create_hard_link(song, dir / "other.mp3");
  const fs::path journal = dir / ".song.mp3.spinvert-journal";
  Bytes journal_bytes;
  {
    HookGuard guard([&](TagWriteStep step, const std::string&, const std::string&) {
      if (step == TagWriteStep::kJournalWritten) journal_bytes = testing::ReadFileBytes(journal);
    });
    SongTagEdit edit;
    edit.title = "First";
    ASSERT_TRUE(WriteSongTags(song.string(), edit).ok());
  }
  // The name now names a new file (a fresh download); the journal is not its.
  fs::remove(song);
  dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
  testing::WriteFileBytes(journal, journal_bytes);
  const Bytes fresh = testing::ReadFileBytes(song);
  SongTagEdit edit;
  edit.artist = "Second";
  const platform::Status result = WriteSongTags(song.string(), edit);
  EXPECT_TRUE(result.ok()) << result.text();
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_NE(testing::ReadFileBytes(song), fresh);
}

}  // namespace
}  // namespace spinvert
