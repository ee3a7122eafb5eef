// spinvert-cli info, tag and genres, run as a user would run them.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/analysis/stream_builder.h"

namespace spinvert {
namespace {

using testing::Append;
using testing::Bytes;
using testing::ShellQuote;

// Drives the info, tag and genres commands and checks what they print, how they exit and which
// bytes they leave in the song. Most tests build a small stream with Song, run the program on it
// through InfoTagCli and read the file back. Where a test needs another user or a read-only
// folder, it calls RunCommand with its own command line instead. Status 1 stands for a file that
// failed and 2 for wrong arguments.
testing::CliResult InfoTagCli(const std::string& args, const testing::TempDir& dir) {
  return testing::RunCli(args, dir);
}

class CliTest : public ::testing::Test {
 protected:
  // Writes 50 frames of 417 bytes, 20850 in all. With a tag, a 128-byte ID3v1 block follows as the
  // last bytes of the file, where readers look for it, which makes 20978. A null tag leaves the
  // bare stream.
  std::filesystem::path Song(const std::string& name, const testing::TagTexts* tag) {
    Bytes bytes = testing::CbrStream(50);
    if (tag != nullptr) Append(bytes, testing::Id3v1Block(*tag));
    const auto path = dir_ / name;
    testing::WriteFileBytes(path, bytes);
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(CliTest, InfoJsonHasEveryKeyAndLatin1TextsAsUtf8) {
  // The title is given in Latin-1, the quote and the line break need JSON escapes, and the year is
  // empty: one awkward case for each text rule checked below.
  const testing::TagTexts tag{"Caf\xE9", "Art\"ist", "Album", "", "Line\nbreak", 17};
  const auto path = Song("song.mp3", &tag);
  const testing::CliResult run = InfoTagCli("info --json " + ShellQuote(path.string()), dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  // Stops just before the value of "modified", which differs from run to run.
  const std::string expected_start =
      "{\"schema_version\": 1, \"path\": \"" + path.string() +
      "\", \"path_latin1\": false, \"size\": 20978, \"modified\": \"";
  EXPECT_EQ(run.out.substr(0, expected_start.size()), expected_start);
  // 50 frames of 1152 samples at 44100 Hz last about 1.3 s, shown as 1. The frame length is 144 ×
  // 128000 / 44100 = 417.9, cut to 417 when there is no padding.
  EXPECT_NE(run.out.find("\"volume_label\": null, \"valid\": true, \"duration\": 1, "
                         "\"mpeg_version\": 1, \"layer\": 3, \"sample_rate\": 44100, "
                         "\"bit_rate\": 128, \"vbr\": false, \"channel_mode\": \"joint stereo\", "
                         "\"channels\": 2, \"copyright\": false, \"original\": true, "
                         "\"crc\": false, \"padding\": false, \"frame_length\": 417, "
                         "\"first_frame_offset\": 0, "),
            std::string::npos)
      << run.out;
  // The ID3v1 fields as the analyser reads them: the zero bytes of the
  // empty year left out, Latin-1 as UTF-8, escapes for quotes and breaks.
  const std::string expected_end =
      "\"id3v1\": {\"title\": \"Caf\xC3\xA9\", \"artist\": \"Art\\\"ist\", "
      "\"album\": \"Album\", \"year\": \"\", \"comment\": \"Line\\nbreak\", "
      "\"track\": null, \"genre\": 17, \"genre_name\": \"Rock\"}}\n";
  // Without this stop, a shorter output would make the subtraction below wrap around and substr
  // throw.
  ASSERT_GE(run.out.size(), expected_end.size());
  EXPECT_EQ(run.out.substr(run.out.size() - expected_end.size()), expected_end);
  // The same tag, merged: its source and the fields it fills.
  EXPECT_NE(run.out.find("\"tags\": {\"sources\": [\"ID3v1\"], \"title\": \"Caf\xC3\xA9\", "),
            std::string::npos)
      << run.out;
}

TEST_F(CliTest, InfoNamesEveryFileThatIsNotAStream) {
  const auto good = Song("good.mp3", nullptr);
  // A thousand 'x' bytes hold no 0xFF, so there is no frame sync to find.
  testing::WriteFileBytes(dir_ / "text.mp3", Bytes(1000, 'x'));
  const testing::CliResult run = InfoTagCli("info " + ShellQuote(good.string()) + " " +
                                                ShellQuote((dir_ / "text.mp3").string()) + " " +
                                                ShellQuote((dir_ / "gone.mp3").string()),
                                            dir_);
  // One bad file is enough for status 1, yet the good song is still described on stdout and both
  // bad ones are named on stderr.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("MPEG 1.0 layer 3\n128kbit, 44100hz\nMode : Joint-Stereo"),
            std::string::npos);
  EXPECT_NE(run.err.find("text.mp3: no MPEG audio stream found"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("gone.mp3: no such file"), std::string::npos) << run.err;
}

TEST_F(CliTest, UnreadableFileIsNamedWithTheSystemsReason) {
  const auto path = Song("locked.mp3", nullptr);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root reads any file: run the tool as an unprivileged user instead.
  std::string prefix;
  if (::geteuid() == 0) {
    if (testing::RunCommand("command -v setpriv >/dev/null") != 0) {
      GTEST_SKIP() << "running as root without setpriv: cannot make the file unreadable";
    }
    // The supplementary groups go too, so that none of root's groups can still give access.
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const auto err_path = dir_ / "stderr.txt";
  std::string out;
  // RunCommand, because the prefix has to come before the program's name. The shell opens
  // stderr.txt before setpriv changes the user, so the unprivileged process need not be able to
  // create it.
  const int status = testing::RunCommand(
      prefix + ShellQuote(testing::BinPath("spinvert-cli").string()) + " info " +
          ShellQuote(path.string()) + " 2>" + ShellQuote(err_path.string()),
      &out);
  const Bytes err = testing::ReadFileBytes(err_path);
  EXPECT_EQ(status, 1);
  EXPECT_NE(
      std::string(err.begin(), err.end()).find("locked.mp3: cannot be opened: Permission denied"),
      std::string::npos);
}

TEST_F(CliTest, BadUsageExitsWithTwo) {
  // The test makes no x.mp3, and a missing file would give 1; status 2 shows that the arguments
  // are judged before the file is looked at. 256 is one more than the genre byte can hold.
  for (const char* args : {"", "info", "info --bogus x.mp3", "tag", "tag x.mp3 --year Nonsense",
                           "tag x.mp3 --genre 256", "tag x.mp3 --title", "frobnicate"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(InfoTagCli(args, dir_).status, 2);
  }
  // One version, the build's, in the tool, the window and the package.
  EXPECT_EQ(InfoTagCli("--version", dir_).out, "spinvert-cli " SPINVERT_VERSION "\n");
  for (const char* args : {"--help", "info --help", "tag --help", "genres --help"}) {
    EXPECT_EQ(InfoTagCli(args, dir_).status, 0) << args;
  }
}

TEST_F(CliTest, TagWritesFieldsAndPrintsThemBack) {
  const auto path = Song("song.mp3", nullptr);
  // The title is "Café €" in UTF-8. Latin-1 has é but no euro sign, so the ID3v1 text read back
  // ends in a question mark.
  const testing::CliResult run =
      InfoTagCli("tag " + ShellQuote(path.string()) +
                     " --title 'Caf\xC3\xA9 \xE2\x82\xAC' --artist Someone --year 1999"
                     " --genre rock",
                 dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Title: Caf\xC3\xA9 ?\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Artist: Someone\nAlbum: \nYear: 1999\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Genre: 17 (Rock)"), std::string::npos) << run.out;
  const Bytes bytes = testing::ReadFileBytes(path);
  // Only the 128-byte block was added: 20850 + 128 = 20978.
  ASSERT_EQ(bytes.size(), 50u * 417 + 128);
  // The block starts with the three bytes "TAG", and "Caf" takes the next three, so é is at offset
  // 6.
  EXPECT_EQ(bytes[bytes.size() - 128 + 3 + 3], 0xE9);  // é stored as one Latin-1 byte

  // Deleting the tag cuts the file back to the bare stream.
  EXPECT_EQ(InfoTagCli("tag " + ShellQuote(path.string()) + " --delete", dir_).status, 0);
  EXPECT_EQ(testing::ReadFileBytes(path).size(), 50u * 417);
}

// ID3v1.1: a track number is byte 126 behind a zero at 125, so the comment
// keeps 28 characters; 0 removes the number and frees nothing already cut.
TEST_F(CliTest, TagTrackFollowsId3v11) {
  struct Step {
    const char* args;
    const char* printed;  // the comment and track lines read back
    std::uint8_t byte125;
    std::uint8_t byte126;
  };
  // The steps build on each other in one file, so their order matters. The comment field begins at
  // byte 97 of the block: its 29th and 30th characters, '9' and '0', fall on bytes 125 and 126.
  // Setting track 7 overwrites both, and the later steps can't bring them back.
  const Step steps[] = {
      {"--year 2001 --comment 123456789012345678901234567890",
       "Comment: 123456789012345678901234567890\nTrack: 0\n", '9', '0'},
      {"--track 7", "Comment: 1234567890123456789012345678\nTrack: 7\n", 0, 7},
      {"--track 255", "Comment: 1234567890123456789012345678\nTrack: 255\n", 0, 255},
      {"--track 0", "Comment: 1234567890123456789012345678\nTrack: 0\n", 0, 0},
  };
  const auto path = Song("song.mp3", nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args);
    const testing::CliResult run =
        InfoTagCli("tag " + ShellQuote(path.string()) + " " + step.args, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(step.printed), std::string::npos) << run.out;
    const Bytes bytes = testing::ReadFileBytes(path);
    // The size stays the same from step to step: an existing block is rewritten, not followed by a
    // second one.
    ASSERT_EQ(bytes.size(), 50u * 417 + 128);
    EXPECT_EQ(bytes[bytes.size() - 128 + 125], step.byte125);
    EXPECT_EQ(bytes[bytes.size() - 128 + 126], step.byte126);
  }
  const Bytes before = testing::ReadFileBytes(path);
  // One past the byte's range, negative, not a number, empty, and no value at all. None of them
  // may touch the file, which is compared once after the loop.
  for (const char* bad : {"--track 256", "--track -1", "--track x", "--track ''", "--track"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(InfoTagCli("tag " + ShellQuote(path.string()) + " " + bad, dir_).status, 2);
  }
  EXPECT_EQ(testing::ReadFileBytes(path), before);
}

TEST_F(CliTest, TagFailuresLeaveTheFileUnchanged) {
  testing::WriteFileBytes(dir_ / "text.mp3", Bytes(1000, 'x'));
  testing::CliResult run =
      InfoTagCli("tag " + ShellQuote((dir_ / "text.mp3").string()) + " --title X", dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "text.mp3"), Bytes(1000, 'x'));

  run = InfoTagCli("tag " + ShellQuote((dir_ / "gone.mp3").string()) + " --title X", dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("gone.mp3: no such file"), std::string::npos) << run.err;

  const testing::TagTexts tag{"Old", "Old", "Old", "1990", "Old", 1};
  const auto path = Song("song.mp3", &tag);
  const Bytes before = testing::ReadFileBytes(path);
  // A read-only mount stops root as well, which permission bits would not.
  testing::TestMount readOnly = testing::TestMount::ReadOnlyBind(dir_.path());
  if (!readOnly.mounted()) GTEST_SKIP() << "needs root to bind-mount the folder read-only";
  // stderr goes elsewhere: the folder is read-only now.
  std::string out;
  const int status =
      testing::RunCommand(ShellQuote(testing::BinPath("spinvert-cli").string()) + " tag " +
                              ShellQuote(path.string()) + " --title New 2>&1",
                          &out);
  readOnly.Unmount();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("cannot be opened for writing: Read-only file system"), std::string::npos)
      << out;
  EXPECT_EQ(testing::ReadFileBytes(path), before);
}

// What players read: mutagen's ID3v2 title and version after tag.
std::string TitleFrameOf(const std::filesystem::path& song) {
  std::string out;
  // load_v1=False keeps an ID3v1 title from standing in for a missing frame. Python's errors go
  // into the same string, so a failure shows up in the comparison as its message.
  testing::RunCommand(
      "/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3; "
      "t = ID3(sys.argv[1], load_v1=False); "
      "print(\"2.%d %s\" % (t.version[1], t[\"TIT2\"].text[0]))' " +
          ShellQuote(song.string()) + " 2>&1",
      &out);
  return out;
}

TEST_F(CliTest, TagEditsTheId3v2TagPlayersReadOrCreatesIt) {
  const auto tagged = dir_.Copy("tags/id3v23-utf16.mp3", "v23.mp3");
  testing::CliResult run = InfoTagCli(
      "tag " + ShellQuote(tagged.string()) + " --title '\xE2\x82\xAC \xE5\xA4\x9C'", dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  // The tag keeps its version 2.3, and the title comes back whole, while the ID3v1 block below has
  // a question mark for each of the two characters.
  EXPECT_EQ(TitleFrameOf(tagged), "2.3 \xE2\x82\xAC \xE5\xA4\x9C\n");
  EXPECT_NE(run.out.find("Title: ? ?\n"), std::string::npos) << run.out;  // the ID3v1 block

  const testing::TagTexts tag{"Old", "Someone", "", "", "", 17};
  const auto plain = Song("plain.mp3", &tag);
  EXPECT_EQ(InfoTagCli("tag " + ShellQuote(plain.string()) + " --title New", dir_).status, 0);
  EXPECT_EQ(testing::ReadFileBytes(plain).size(), 50u * 417 + 128) << "ID3v1 only stays so";
  // No field is given here: the new tag is filled from what the song already has. It therefore
  // holds "New" from the command before, not "Old", and is made as version 2.4.
  EXPECT_EQ(InfoTagCli("tag " + ShellQuote(plain.string()) + " --id3v2", dir_).status, 0);
  EXPECT_EQ(TitleFrameOf(plain), "2.4 New\n");

  const Bytes before = testing::ReadFileBytes(tagged);
  testing::TestMount read_only = testing::TestMount::ReadOnlyBind(dir_.path());
  if (!read_only.mounted()) GTEST_SKIP() << "needs root to bind-mount the folder read-only";
  // The messages are thrown away; this part checks only the status and that the ID3v2 song keeps
  // its bytes.
  const int status =
      testing::RunCommand(ShellQuote(testing::BinPath("spinvert-cli").string()) + " tag " +
                          ShellQuote(tagged.string()) + " --title X >/dev/null 2>&1");
  read_only.Unmount();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::ReadFileBytes(tagged), before);
}

TEST_F(CliTest, GenresListsTheTable) {
  const testing::CliResult run = InfoTagCli("genres", dir_);
  EXPECT_EQ(run.status, 0);
  // One line for each genre from 0 to 125, without a heading.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 126);
  // Numbers are padded to three places, hence the space before 17.
  EXPECT_NE(run.out.find(" 17 Rock\n"), std::string::npos);
  EXPECT_NE(run.out.find("125 Dance Hall\n"), std::string::npos);
}

}  // namespace
}  // namespace spinvert
