// ID3v1 tags: reading the block, writing and removing it in the file, the
// genre table.
#include <gtest/gtest.h>

#include <unistd.h>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "tests/analysis/stream_builder.h"

namespace spinvert {
namespace {

using testing::Append;
using testing::Bytes;
using testing::CbrStream;

// Passes pointer and length, so zeros inside the text reach CleanTagText instead of ending it
// early.
std::string Clean(std::string_view raw) {
  return CleanTagText({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

TEST(CleanTagTextTest, CutsAtZeroAndTrailingBlanks) {
  using namespace std::string_literals;
  // The s suffix keeps the zero and what follows it. As a plain literal the text would already end
  // at "Hello", and the cut would go untested.
  EXPECT_EQ(Clean("Hello\0xyz"s), "Hello");
  EXPECT_EQ(Clean("  Hello   "), "  Hello");
  // Both rules in turn: the cut at the first zero leaves "Hi ", then the trailing blank goes.
  EXPECT_EQ(Clean("Hi \0 \0"s), "Hi");
  EXPECT_EQ(Clean("\tTab\t"), "\tTab\t");  // only blanks and zeros are trimmed
  EXPECT_EQ(Clean(""), "");
}

// Copies the 128 bytes that Id3v1Block lays out into the fixed-size type that ReadTagBlock takes.
TagBlock Block(const testing::TagTexts& texts) {
  const Bytes bytes = testing::Id3v1Block(texts);
  TagBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

TEST(TagBlockTest, TrackOnlyBehindAZeroByte) {
  AudioFileInfo info;
  // The comment starts at byte 97, so 28 characters fill bytes 97 to 124 and leave byte 125 zero.
  // That zero marks byte 126, set to 7 below, as the track.
  TagBlock v11 = Block({"T", "A", "B", "2001", std::string(28, 'c'), 1});
  v11[126] = 7;
  ReadTagBlock(v11, info);
  EXPECT_EQ(info.Comment.size(), 28u);
  EXPECT_EQ(info.Track, 7);

  // ID3v1.0: a 30-character comment; its last letter is not a track.
  ReadTagBlock(Block({"T", "A", "B", "2001", std::string(30, 'c'), 1}), info);
  // Thirty characters fill bytes 97 to 126, so byte 125 is a letter and byte 126 belongs to the
  // comment. The same info is read into twice, so Track must also fall back from 7 to 0.
  EXPECT_EQ(info.Comment.size(), 30u);
  EXPECT_EQ(info.Track, 0);
}

TEST(TagBlockTest, YearKeepsItsFourBytes) {
  AudioFileInfo info;
  ReadTagBlock(Block({"T", "A", "B", "", "C", 1}), info);
  EXPECT_EQ(info.Year.size(), 4u);
  // An empty year leaves four zero bytes in the block, and unlike the other texts they are kept.
  // The explicit length 4 is needed because a view made from the bare literal would be empty.
  EXPECT_EQ(info.Year, std::string_view("\0\0\0\0", 4));
}

TEST(TagBlockTest, BuildRoundTrips) {
  AudioFileInfo info;
  info.Title = "Title";
  info.Artist = std::string(30, 'a');
  info.Album = "Album";
  info.Year = "1999";
  info.Comment = std::string(30, 'c');
  // Beyond the 126 named genres, yet the code must come back as the same byte.
  info.Genre = 200;
  info.Track = 0;
  const TagBlock zeroTrack = BuildTagBlock(info);
  AudioFileInfo read;
  ReadTagBlock(zeroTrack, read);
  EXPECT_EQ(read.Comment, info.Comment.view());  // all 30 characters kept
  EXPECT_EQ(read.Artist, info.Artist.view());
  EXPECT_EQ(read.Genre, 200);

  // A track needs bytes 125 and 126 for the zero and the number, so the 30-character comment loses
  // its last two characters.
  info.Track = 12;
  ReadTagBlock(BuildTagBlock(info), read);
  EXPECT_EQ(read.Comment, std::string(28, 'c'));
  EXPECT_EQ(read.Track, 12);
}

// The 126 names cover codes 0 to 125, so 125 is the last one named and 126 the first unknown.
TEST(GenreTest, NamesAndUnknownCodes) {
  EXPECT_EQ(GenreNames.size(), 126u);
  EXPECT_EQ(GenreText(0), "Blues");
  EXPECT_EQ(GenreText(17), "Rock");
  EXPECT_EQ(GenreText(125), "Dance Hall");
  EXPECT_EQ(GenreText(126), "Unknown");
  EXPECT_EQ(GenreText(255), "Unknown");
}

// Each test gets its own folder, an analyser and 20 frames of audio (20 * 417 = 8340 bytes), which
// serve as the reference for what must survive a tag edit.
class TagFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_ = CbrStream(20);
    analyser_.ErrorCallback = {};
  }
  // The file is written before SetFileName because the analyser reads the tag at that point. A
  // test that changes the bytes afterwards has to call SetFileName again.
  std::filesystem::path WriteSong(bool tagged) {
    Bytes bytes = audio_;
    if (tagged) Append(bytes, testing::Id3v1Block({"Old", "Old", "Old", "1990", "Old", 1}));
    const auto path = dir_ / "song.mp3";
    testing::WriteFileBytes(path, bytes);
    analyser_.SetFileName(path.string());
    return path;
  }
  // The audio bytes in front of the tag never change.
  void ExpectAudioIntact(const std::filesystem::path& path) {
    const Bytes now = testing::ReadFileBytes(path);
    // Guards the comparison below, which reads audio_.size() bytes from the file's content and
    // would run past the end of a shorter one.
    ASSERT_GE(now.size(), audio_.size());
    EXPECT_TRUE(std::equal(audio_.begin(), audio_.end(), now.begin()));
  }

  testing::TempDir dir_;
  Bytes audio_;
  TMPEGAudio analyser_;
};

TEST_F(TagFileTest, SaveOnUntaggedFileAppendsTheBlock) {
  const auto path = WriteSong(false);
  // Longer than the field: 40 characters are cut to 30, and the year "20245" below to "2024".
  analyser_.SetTitle(std::string(40, 't'));
  analyser_.SetYear("20245");
  analyser_.SetGenre(17);
  EXPECT_EQ(analyser_.SaveTag(), 0);
  EXPECT_EQ(std::filesystem::file_size(path), audio_.size() + 128);
  ExpectAudioIntact(path);
  EXPECT_TRUE(analyser_.HasTag());
  EXPECT_EQ(analyser_.Info.Title, std::string(30, 't'));
  EXPECT_EQ(analyser_.Info.Year, "2024");
  EXPECT_EQ(analyser_.Info.Genre, 17);
  // Fields never edited keep the texts of the untagged record.
  EXPECT_EQ(analyser_.Info.Artist, "[notag]");
}

TEST_F(TagFileTest, UntaggedTitleIsSavedAsTheNameInLatin1) {
  const auto path = dir_ / "\xC3\xA9t\xC3\xA9.mp3";  // été.mp3 in UTF-8
  testing::WriteFileBytes(path, audio_);
  analyser_.SetFileName(path.string());
  analyser_.SetArtist("Someone");
  EXPECT_EQ(analyser_.SaveTag(), 0);
  const Bytes bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), audio_.size() + 128);
  // The title occupies bytes 3 to 32 of the 128-byte block, which is 125 to 95 bytes before the
  // end of the file.
  const std::string title(bytes.end() - 125, bytes.end() - 95);
  // Seven Latin-1 bytes and 23 zeros make up the 30-byte field; in UTF-8 the name would take nine
  // bytes.
  EXPECT_EQ(title, std::string("\xE9t\xE9.mp3") + std::string(23, '\0'));
}

TEST_F(TagFileTest, SaveReplacesAnExistingTagAndKeepsTheTrack) {
  const auto path = WriteSong(true);
  Bytes bytes = testing::ReadFileBytes(path);
  // Two bytes before the end is byte 126 of the block. The short comment "Old" leaves byte 125
  // zero, so the 9 counts as a track.
  bytes[bytes.size() - 2] = 9;  // ID3v1.1 track 9
  testing::WriteFileBytes(path, bytes);
  analyser_.SetFileName(path.string());
  ASSERT_EQ(analyser_.Info.Track, 9);

  analyser_.SetArtist("New");
  EXPECT_EQ(analyser_.SaveTag(), 0);
  // Still one block: a second one appended behind the old would make the file 128 bytes longer.
  EXPECT_EQ(std::filesystem::file_size(path), audio_.size() + 128);
  ExpectAudioIntact(path);
  EXPECT_EQ(analyser_.Info.Artist, "New");
  EXPECT_EQ(analyser_.Info.Title, "Old");
  EXPECT_EQ(analyser_.Info.Track, 9);
}

TEST_F(TagFileTest, DeleteCutsTheTagOnly) {
  const auto path = WriteSong(true);
  EXPECT_EQ(analyser_.DeleteTag(), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), audio_);
  EXPECT_FALSE(analyser_.HasTag());
  EXPECT_EQ(analyser_.DeleteTag(), 0);  // nothing more to cut
  EXPECT_EQ(testing::ReadFileBytes(path), audio_);
}

TEST_F(TagFileTest, SmallFileIsNotLookedAtForATag) {
  const auto path = dir_ / "small.mp3";
  // The whole file is one well-formed tag block, so DeleteTag would empty it if it looked for a
  // tag here. It returns 0 and changes nothing.
  const Bytes bytes = testing::Id3v1Block({"T", "A", "B", "2000", "C", 1});
  testing::WriteFileBytes(path, bytes);
  analyser_.SetFileName(path.string());
  EXPECT_EQ(analyser_.DeleteTag(), 0);
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
}

TEST_F(TagFileTest, MissingFileGivesMinusOne) {
  const auto path = WriteSong(true);
  // Removed only after the analyser has read the tag, so HasTag below can show that the failed
  // calls leave the record alone.
  std::filesystem::remove(path);
  EXPECT_EQ(analyser_.SaveTag(), -1);
  EXPECT_EQ(analyser_.DeleteTag(), -1);
  EXPECT_TRUE(analyser_.HasTag());  // the record is left as it was
}

TEST_F(TagFileTest, ReadOnlyFileIsLeftUnchanged) {
  const auto path = WriteSong(true);
  const Bytes before = testing::ReadFileBytes(path);
  // Mounted after the song is written. A read-only mount stops root too, whom permission bits
  // would not.
  testing::TestMount readOnly = testing::TestMount::ReadOnlyBind(dir_.path());
  if (!readOnly.mounted()) GTEST_SKIP() << "needs root to bind-mount the folder read-only";
  analyser_.SetTitle("New");
  // Both results are kept until the mount is gone and checked then. The expected EROFS is the
  // system's error number, unlike the -1 for a missing file.
  const int saved = analyser_.SaveTag();
  const int deleted = analyser_.DeleteTag();
  readOnly.Unmount();
  EXPECT_EQ(saved, EROFS);
  EXPECT_EQ(deleted, EROFS);
  EXPECT_EQ(testing::ReadFileBytes(path), before);
  EXPECT_EQ(analyser_.Info.Title, "Old");  // rescanned
}

TEST_F(TagFileTest, FullDiskReportsAndKeepsTheFile) {
  const auto mount_point = dir_ / "small";
  std::filesystem::create_directory(mount_point);
  testing::TestMount small = testing::TestMount::Tmpfs(mount_point, "size=16k");
  if (!small.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // Fill the file system with the song and padding until one page is left
  // short of the tag block.
  const auto path = mount_point / "song.mp3";
  // The song takes 16320 of 16384 bytes. The 128-byte block needs 16448, so only its first 64
  // bytes would fit.
  Bytes song(16 * 1024 - 64, 0);
  // Three real frames (1251 bytes) at the start; the rest of the file stays zero.
  std::copy(audio_.begin(), audio_.begin() + 3 * 417, song.begin());
  testing::WriteFileBytes(path, song);
  // Writes fail once the file would need another page.
  analyser_.SetFileName(path.string());
  analyser_.SetTitle("New");
  std::string message;
  try {
    // The failure is expected as an exception. If none comes, message stays empty and the
    // comparison below fails.
    analyser_.SaveTag();
  } catch (const IoError& error) {
    message = error.what();
  }
  // Read before Unmount, since a tmpfs loses its files with the mount. The content must equal song
  // exactly, with no part of a block left behind it.
  const Bytes after = testing::ReadFileBytes(path);
  small.Unmount();
  EXPECT_EQ(message, "Disk full");
  EXPECT_EQ(after, song);
}

}  // namespace
}  // namespace spinvert
