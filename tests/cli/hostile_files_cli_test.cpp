// Files made to cost: a compressed cover that claims hundreds of megabytes
// and a sparse file of ten gibibytes. info names what it left out, decode
// still exports the song (a cover within the limits travels into the WAV),
// and the sparse file is measured like any other. Their speed is measured
// in benchmarks/sparse-and-tag-bombs.sh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/analysis/id3v2_builder.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

std::string In(const testing::TempDir& dir, const std::string& name) {
  return testing::ShellQuote((dir / name).string());
}

// A song whose ID3v2.3 tag holds a title and a compressed cover stating
// `stated` inflated bytes, in front of a fixture's frames.
fs::path SongWithCompressedCover(const testing::TempDir& dir, const std::string& name,
                                 std::uint32_t stated, const Bytes& cover_body) {
  const Bytes stream = testing::Deflated(cover_body);
  Bytes song = testing::Id3v2TagOf(
      3, {testing::Id3v2Frame(3, "TIT2", testing::TextBody("Packed Cover")),
          testing::Id3v2Frame(3, "APIC", testing::CompressedBody(3, stated, stream),
                              testing::kV23Compressed)});
  const Bytes audio = testing::ReadFileBytes(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"));
  song.insert(song.end(), audio.begin(), audio.end());
  const fs::path path = dir / name;
  testing::WriteFileBytes(path, song);
  return path;
}

TEST(HostileFilesCliTest, CoverClaimingTooMuchIsLeftOutAndTheSongStillExports) {
  testing::TempDir dir;
  const Bytes cover_body = testing::PictureBody("image/jpeg", 3, Bytes(300 * 1000, 0x41));
  SongWithCompressedCover(dir, "bomb.mp3", 400u << 20, cover_body);
  SongWithCompressedCover(dir, "fine.mp3", static_cast<std::uint32_t>(cover_body.size()),
                          cover_body);
  const std::string warning = "ID3v2 frame APIC left out: it inflates to more than 64 MiB";

  const testing::CliResult info =
      testing::RunCli("info " + In(dir, "bomb.mp3") + " " + In(dir, "fine.mp3"), dir);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.err.find("warning: " + (dir / "bomb.mp3").string() + ": " + warning),
            std::string::npos)
      << info.err;
  EXPECT_EQ(info.err.find("fine.mp3"), std::string::npos) << info.err;
  EXPECT_NE(info.out.find("Title: Packed Cover (ID3v2)"), std::string::npos) << info.out;
  // One picture line: the cover within the limits, at its inflated size.
  EXPECT_NE(info.out.find("Picture: Front Cover, image/jpeg, 300000 bytes"), std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find("Picture:"), info.out.rfind("Picture:")) << info.out;

  const testing::CliResult json = testing::RunCli("info --json " + In(dir, "bomb.mp3"), dir);
  EXPECT_NE(json.out.find("\"warnings\": [\"" + warning + "\"]"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"picture\": null"), std::string::npos) << json.out;

  const testing::CliResult decode = testing::RunCli(
      "decode -o " + In(dir, "out") + " " + In(dir, "bomb.mp3") + " " + In(dir, "fine.mp3"), dir);
  EXPECT_EQ(decode.status, 0) << decode.err;
  // The export says what it left out of the WAV, and counts no damage.
  EXPECT_NE(decode.err.find("warning: " + (dir / "bomb.mp3").string() + ": " + warning),
            std::string::npos)
      << decode.err;
  EXPECT_EQ(decode.err.find("with damage"), std::string::npos) << decode.err;
  // The left-out cover is not in the WAV; the other one is carried.
  ASSERT_TRUE(fs::exists(dir / "out/bomb.wav")) << decode.err;
  ASSERT_TRUE(fs::exists(dir / "out/fine.wav")) << decode.err;
  EXPECT_LT(fs::file_size(dir / "out/bomb.wav"), 200u * 1000);
  EXPECT_GT(fs::file_size(dir / "out/fine.wav"), fs::file_size(dir / "out/bomb.wav") + 300u * 1000);
}

// A file of nothing but a hole, and a song followed by one: the first has
// no stream and is refused, the second is the song.
TEST(HostileFilesCliTest, TenGibibyteSparseFilesAreMeasuredLikeAnyOther) {
  testing::TempDir dir;
  const std::uintmax_t size = std::uintmax_t{10} << 30;
  testing::WriteFileBytes(dir / "hole.mp3", {});
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"), dir / "song-then-hole.mp3");
  for (const char* name : {"hole.mp3", "song-then-hole.mp3"}) {
    ASSERT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(size)), 0) << name;
  }

  const testing::CliResult hole = testing::RunCli("info " + In(dir, "hole.mp3"), dir);
  EXPECT_EQ(hole.status, 1);
  EXPECT_NE(hole.err.find("no MPEG audio stream found"), std::string::npos) << hole.err;

  const testing::CliResult song = testing::RunCli("info " + In(dir, "song-then-hole.mp3"), dir);
  EXPECT_EQ(song.status, 0) << song.err;
  EXPECT_NE(song.out.find("64kbit, 44100hz"), std::string::npos) << song.out;

  const testing::CliResult decode = testing::RunCli(
      "decode -o " + In(dir, "out") + " --name '%T,T%' " + In(dir, "hole.mp3"), dir);
  EXPECT_NE(decode.status, 0);
  EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out")) << decode.err;
}

}  // namespace
}  // namespace spinvert
