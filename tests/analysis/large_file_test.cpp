// Files and lists far beyond the usual size, and tag saves racing other
// processes: a sparse song past 4 GiB, a playlist of 100,000 lines, a save
// while another process appends to the song.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/mpeg_audio.h"
#include "analysis/playlist.h"
#include "tests/analysis/stream_builder.h"

namespace spinvert {
namespace {

using testing::Bytes;

class LargeFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

// 5 GiB and 2^32 + 1 bytes: the sizes a 32-bit count would wrap or make
// negative. Real frames at the front, the rest a hole of zero bytes.
TEST_F(LargeFileTest, SparseSongPastFourGibHasItsSizeAndDuration) {
  const std::int64_t sizes[] = {(std::int64_t{1} << 32) + 1, std::int64_t{5} << 30};
  for (const std::int64_t size : sizes) {
    SCOPED_TRACE(size);
    const auto path = dir_ / "big.mp3";
    testing::WriteFileBytes(path, testing::CbrStream(200));
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << "cannot make a sparse file here";

    TMPEGAudio analyser;
    analyser.ErrorCallback = {};
    analyser.AutoLoad = false;
    analyser.SetFileName(path.string());
    ASSERT_EQ(analyser.ScanFile(), 0);
    EXPECT_TRUE(analyser.IsValid());
    EXPECT_EQ(analyser.Info.FileLength, size);
    EXPECT_EQ(analyser.Info.BitRate, 128);
    // All bytes count as 128 kbit/s audio: far beyond a 16-bit field.
    EXPECT_EQ(analyser.Info.Duration, static_cast<std::uint32_t>(size * 8 / 128000));
    EXPECT_GT(analyser.Info.Duration, 65535u);

    // A tag saved at the end lands past 4 GiB and is read back from there.
    analyser.SetTitle("Far away");
    ASSERT_EQ(analyser.SaveTag(), 0);
    EXPECT_EQ(analyser.Info.FileLength, size + 128);
    EXPECT_EQ(analyser.Info.Title, "Far away");
    EXPECT_EQ(analyser.Info.Duration, static_cast<std::uint32_t>(size * 8 / 128000));
    std::filesystem::remove(path);
  }
}

TEST_F(LargeFileTest, PlaylistOfOneHundredThousandLines) {
  constexpr int kLines = 100000;
  std::string text = "#EXTM3U\r\n";
  for (int i = 0; i < kLines; ++i) {
    if (i % 1000 == 999) {
      text += "\r\n";  // a blank entry now and then
    } else if (i % 2 == 0) {
      text += "songs/song " + std::to_string(i) + ".mp3\r\n";
    } else {
      text += "7,/abs/song " + std::to_string(i) + ".mp3\n";
    }
  }
  const auto list = dir_ / "long.m3u";
  testing::WriteFileBytes(list, Bytes(text.begin(), text.end()));

  std::vector<std::string> entries;
  ASSERT_EQ(ReadPlaylist(list.string(), entries).code(), 0);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(entries.front(), (dir_ / "songs/song 0.mp3").string());
  EXPECT_EQ(entries[1], "/abs/song 1.mp3");
  EXPECT_TRUE(IsBlankEntry(entries[999]));
  EXPECT_EQ(entries[kLines - 3], "/abs/song 99997.mp3");
  EXPECT_TRUE(IsBlankEntry(entries.back()));
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return IsBlankEntry(e); }),
            kLines / 1000);
}

// Another process keeps appending frames while the tag is saved: the save
// works on the file as it is at that moment, never touches the audio that
// was there before, and the block it wrote is whole.
TEST_F(LargeFileTest, TagSaveWhileAnotherProcessAppends) {
  const Bytes audio = testing::CbrStream(300);
  const auto path = dir_ / "growing.mp3";
  testing::WriteFileBytes(path, audio);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Bytes frames = testing::CbrStream(4);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    char go = 1;
    if (fd < 0 || ::write(ready[1], &go, 1) != 1) ::_exit(1);
    for (int i = 0; i < 2000; ++i) {
      if (::write(fd, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
        ::_exit(1);
      }
      ::usleep(100);
    }
    ::_exit(0);
  }
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(path.string());
  int saved = -2;
  for (int round = 0; round < 20; ++round) {
    analyser.SetTitle("Round " + std::to_string(round));
    EXPECT_NO_THROW(saved = analyser.SaveTag());
    EXPECT_EQ(saved, 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const Bytes now = testing::ReadFileBytes(path);
  ASSERT_GE(now.size(), audio.size());
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.begin()));
  // Every block that went in lies whole after the original audio.
  int blocks = 0;
  for (std::size_t at = audio.size(); at + 128 <= now.size(); ++at) {
    if (now[at] == 'T' && now[at + 1] == 'A' && now[at + 2] == 'G') {
      const std::string title(now.begin() + static_cast<long>(at) + 3,
                              now.begin() + static_cast<long>(at) + 11);
      EXPECT_EQ(title.substr(0, 6), "Round ") << "at " << at;
      ++blocks;
    }
  }
  EXPECT_GE(blocks, 1);
  // The analyser still reads the file as a stream.
  EXPECT_EQ(analyser.ScanFile(), 0);
  EXPECT_TRUE(analyser.IsValid());
}

}  // namespace
}  // namespace spinvert
