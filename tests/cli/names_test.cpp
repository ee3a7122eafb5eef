// Awkward file names through every command: spaces, quotes, leading
// dashes, newlines, bytes that are not UTF-8 and names at the length limit;
// tag texts with control and invisible formatting characters made into
// names and shown on the terminal; and playlist entries that try to make an
// export write outside its folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/mpeg_audio.h"
#include "analysis/playlist.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ShellQuote;

struct NamesRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool in `cwd` with the arguments given one by one, quoted.
NamesRun NamesCli(const std::vector<std::string>& args, const fs::path& cwd,
                  const fs::path& err_path) {
  std::string command = "cd " + ShellQuote(cwd.string()) + " && " +
                        ShellQuote(testing::BinPath("spinvert-cli").string());
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " 2>" + ShellQuote(err_path.string());
  NamesRun run;
  run.status = testing::RunCommand(command, &run.out);
  const Bytes err = testing::ReadFileBytes(err_path);
  run.err.assign(err.begin(), err.end());
  return run;
}

struct NameCase {
  const char* label;
  std::string name;  // file name of the song, ending in .mp3
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class NamesTest : public ::testing::TestWithParam<NameCase> {
 protected:
  NamesRun Run(const std::vector<std::string>& args) {
    return NamesCli(args, songs_, dir_ / "stderr.txt");
  }
  testing::TempDir dir_;
  fs::path songs_ = dir_ / "songs";
};

// One song, its name as the case gives it: info, tag, play and decode all
// find it, and the WAV file is named after it in the output folder.
TEST_P(NamesTest, SongGoesThroughEveryCommand) {
  fs::create_directories(songs_);
  const std::string& name = GetParam().name;
  const fs::path song = songs_ / name;
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), song);
  const Bytes audio = testing::ReadFileBytes(song);
  // A relative name that starts with a dash is given after "--" or as ./name.
  const std::string relative = name[0] == '-' ? "./" + name : name;

  NamesRun info = Run({"info", "--json", "--", name});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"sample_rate\": 44100"), std::string::npos) << info.out;
  info = Run({"info", song.string()});
  EXPECT_EQ(info.status, 0) << info.err;

  const NamesRun tag = Run({"tag", relative, "--title", "Odd name"});
  EXPECT_EQ(tag.status, 0) << tag.err;
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(song.string());
  EXPECT_EQ(analyser.Info.Title, "Odd name");
  const Bytes tagged = testing::ReadFileBytes(song);
  ASSERT_EQ(tagged.size(), audio.size() + 128);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), tagged.begin()));

  const NamesRun play = Run({"play", song.string()});
  EXPECT_EQ(play.status, 0) << play.err;

  const fs::path out = dir_ / "out";
  const NamesRun decode = Run({"decode", "-q", "-o", out.string(), "--", name});
  EXPECT_EQ(decode.status, 0) << decode.out << decode.err;
  const fs::path wav = out / (name.substr(0, name.size() - 4) + ".wav");
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().filename() != ".spinvert-sources") written.push_back(entry.path());
  }
  ASSERT_EQ(written, std::vector<fs::path>{wav});
  const testing::WavContents contents = testing::ReadWav(wav);
  EXPECT_TRUE(contents.sizes_agree);
  EXPECT_EQ(contents.frames(), 44100);
  // The source is untouched by the export.
  EXPECT_EQ(testing::ReadFileBytes(song), tagged);
}

INSTANTIATE_TEST_SUITE_P(Odd, NamesTest,
                         ::testing::Values(NameCase{"Spaces", "  two  spaces .mp3"},
                                           NameCase{"Quotes", "it's \"quoted\" `x` $(no).mp3"},
                                           NameCase{"LeadingDashes", "--title -x.mp3"},
                                           NameCase{"Newline", "first\nsecond\r.mp3"},
                                           NameCase{"NotUtf8", "Caf\xE9 \xFF\xFE.mp3"},
                                           NameCase{"Wildcards", "*?[a].mp3"},
                                           // 255 bytes: the longest name a Linux file system takes.
                                           NameCase{"LongestName", std::string(251, 'n') + ".mp3"},
                                           NameCase{"LongUtf8Name",
                                                    [] {
                                                      std::string name;
                                                      while (name.size() < 248) name += "\xC3\xA9";
                                                      return name + ".mp3";
                                                    }()}),
                         [](const auto& info) { return std::string(info.param.label); });

// What a terminal must never get raw from a song: control characters that
// steer it or break lines, and the characters that turn or hide text.
const char* const kRawTerminalSteering[] = {"\x1B",   "\x07",   "\r",     "\t",     "\u202E",
                                            "\u2066", "\u2069", "\u200E", "\u200B", "\uFEFF"};

std::string RawSteeringIn(const std::string& text) {
  for (const char* raw : kRawTerminalSteering) {
    if (text.find(raw) != std::string::npos) return raw;
  }
  return {};
}

// Tags with control and invisible formatting characters: --name turns each
// of the tag's own characters into "_" (never into the escape the terminal
// shows), and info and decode show them escaped.
TEST(NameTemplateTest, TagCharactersBecomeUnderscoresInNamesAndEscapesOnTheTerminal) {
  const struct {
    const char* label;
    std::string artist, title;
    std::string wav;    // the name --name '%A,T% - %T,T%' gives
    std::string shown;  // what info shows of the artist
  } rows[] = {
      {"escape and bell", "esc\x1B[31mred", "bell\x07tab", "esc_[31mred - bell_tab.wav",
       "esc\\x1B[31mred"},
      {"line breaks", "line1\nline2", "cr\rtab\tend", "line1_line2 - cr_tab_end.wav",
       "line1\\nline2"},
      {"right-to-left override", "evil\u202Egnp.exe", "zw\u200Bsp", "evil_gnp.exe - zw_sp.wav",
       "evil\\u202Egnp.exe"},
      {"isolates, marks, byte order mark",
       "\uFEFF"
       "bom\u2066iso\u2069",
       "lrm\u200Emark", "_bom_iso_ - lrm_mark.wav", "\\uFEFFbom\\u2066iso\\u2069"},
      // Text that reads like an escape is the tag's own and stays.
      {"escape-like text", "back\\x1Bslash", "plain", "back\\x1Bslash - plain.wav",
       "back\\x1Bslash"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    testing::TempDir dir;
    fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), dir / "song.mp3");
    const fs::path err = dir / "stderr.txt";
    const NamesRun tag =
        NamesCli({"tag", "song.mp3", "--id3v2", "--artist", row.artist, "--title", row.title},
                 dir.path(), err);
    ASSERT_EQ(tag.status, 0) << tag.err;
    EXPECT_EQ(RawSteeringIn(tag.out), "") << tag.out;

    const NamesRun info = NamesCli({"info", "song.mp3"}, dir.path(), err);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(RawSteeringIn(info.out), "") << info.out;
    EXPECT_NE(info.out.find("Artist: " + row.shown + " (ID3v2"), std::string::npos) << info.out;

    const NamesRun decode = NamesCli(
        {"decode", "-q", "-o", "out", "--name", "%A,T% - %T,T%", "song.mp3"}, dir.path(), err);
    EXPECT_EQ(decode.status, 0) << decode.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      if (entry.path().filename() != ".spinvert-sources") names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{row.wav});
    EXPECT_NE(decode.out.find("-> out/" + row.wav), std::string::npos) << decode.out;
  }
}

// A song whose own file name holds them keeps that name for its WAV file,
// but the terminal gets it escaped.
TEST(NameTemplateTest, SongNamesAreEscapedOnTheTerminal) {
  testing::TempDir dir;
  const std::string name = "evil\u202Egnp\x1B[2J.mp3";
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), dir / name);
  const fs::path err = dir / "stderr.txt";
  const NamesRun decode = NamesCli({"decode", "-o", "out", name}, dir.path(), err);
  EXPECT_EQ(decode.status, 0) << decode.err;
  EXPECT_EQ(RawSteeringIn(decode.out + decode.err), "") << decode.out << decode.err;
  EXPECT_NE(decode.out.find("evil\\u202Egnp\\x1B[2J.mp3 -> out/evil\\u202Egnp\\x1B[2J.wav"),
            std::string::npos)
      << decode.out;
  const NamesRun info = NamesCli({"info", "--format", "%FN,T%", name}, dir.path(), err);
  EXPECT_EQ(info.out, "evil\\u202Egnp\\x1B[2J.mp3\n");
}

// A path of more than 255 characters in all (deep folders) goes through too.
TEST(LongPathTest, DeepFolderPastFourThousandBytes) {
  testing::TempDir dir;
  fs::path folder = dir.path();
  while (folder.string().size() < 4000) folder /= std::string(200, 'd');
  fs::create_directories(folder);
  const fs::path song = folder / "song.mp3";
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), song);
  const fs::path out = folder / "out";
  const NamesRun info = NamesCli({"info", song.string()}, dir.path(), dir / "err.txt");
  EXPECT_EQ(info.status, 0) << info.err;
  const NamesRun tag =
      NamesCli({"tag", song.string(), "--artist", "Deep"}, dir.path(), dir / "err.txt");
  EXPECT_EQ(tag.status, 0) << tag.err;
  const NamesRun decode =
      NamesCli({"decode", "-q", "-o", out.string(), song.string()}, dir.path(), dir / "err.txt");
  EXPECT_EQ(decode.status, 0) << decode.out << decode.err;
  EXPECT_EQ(testing::ReadWav(out / "song.wav").frames(), 44100);
}

// Entries that climb out of the playlist's folder, absolute paths elsewhere
// and names made of dots and backslashes: every WAV file lands directly in
// the output folder, and nothing appears anywhere else.
TEST(OutputFolderTest, NoEntryWritesOutsideTheOutputFolder) {
  testing::TempDir dir;
  const fs::path lists = dir / "a/b/lists";
  const fs::path out = dir / "a/b/out";
  fs::create_directories(lists);
  fs::create_directories(dir / "elsewhere");
  const auto copy = [](const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), to);
  };
  copy(dir / "a/up.mp3");
  copy(dir / "elsewhere/abs.mp3");
  copy(lists / "..mp3");
  copy(lists / "..\\..\\evil.mp3");
  copy(lists / ".mp3");
  const std::string text = "../../up.mp3\n" + (dir / "elsewhere/abs.mp3").string() +
                           "\n..mp3\n..\\..\\evil.mp3\n.mp3\n./../lists/.mp3\n";
  testing::WriteFileBytes(lists / "list.m3u", Bytes(text.begin(), text.end()));

  std::vector<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    before.push_back(entry.path().string());
  }
  const NamesRun run = NamesCli({"decode", "-q", "-o", out.string(), (lists / "list.m3u").string()},
                                dir.path(), dir / "err.txt");
  EXPECT_EQ(run.status, 0) << run.out << run.err;

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    if (entry.path().filename() == ".spinvert-sources") continue;  // the record of sources
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{" (2).wav", "..\\..\\evil.wav", "..wav", ".wav",
                                             "abs.wav", "up.wav"}))
      << run.out;
  // Outside the output folder only the error file was added.
  std::vector<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string path = entry.path().string();
    if (path.rfind(out.string(), 0) != 0 && entry.path() != dir / "err.txt") {
      after.push_back(path);
    }
  }
  before.erase(std::remove(before.begin(), before.end(), (dir / "err.txt").string()), before.end());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

// Songs that cannot be decoded (missing, not MPEG audio) take no name, so
// the real song keeps its plain one; two real songs still get a number.
TEST(OutputNameTest, OnlySongsThatCanBeDecodedTakeAName) {
  testing::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "junk");
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), dir / "real/Short.mp3");
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), dir / "real/short.MP3");
  testing::WriteFileBytes(dir / "junk/Short.mp3", Bytes(4096, 'x'));
  const std::string text = "gone/Short.mp3\njunk/Short.mp3\nreal/Short.mp3\nreal/short.MP3\n";
  testing::WriteFileBytes(dir / "list.m3u", Bytes(text.begin(), text.end()));

  const NamesRun run = NamesCli({"decode", "-q", "-o", out.string(), (dir / "list.m3u").string()},
                                dir.path(), dir / "err.txt");
  EXPECT_NE(run.status, 0);  // two songs failed
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().filename() != ".spinvert-sources")
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Short.wav", "short (2).wav"})) << run.err;
  EXPECT_EQ(testing::ReadWav(out / "Short.wav").frames(), 44100);
}

// Inputs named .m3u that are no playlist a person wrote: a link to
// /dev/zero, a FIFO without a writer, a 3 GiB sparse file and a line longer
// than any path. Each is refused with its reason, quickly, and the good song
// given with them is still decoded.
TEST(PlaylistLimitTest, DecodeRefusesWhatCannotBeAPlaylist) {
  testing::TempDir dir;
  const fs::path out = dir / "out";
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.m3u").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.m3u").c_str(), 0600), 0);
  const int fd = ::open((dir / "sparse.m3u").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, std::int64_t{3} << 30), 0);
  ::close(fd);
  const std::string long_line(kMaxPlaylistLineBytes + 1, 'n');
  testing::WriteFileBytes(dir / "long.m3u", Bytes(long_line.begin(), long_line.end()));
  fs::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), dir / "song.mp3");

  const auto start = std::chrono::steady_clock::now();
  const NamesRun run = NamesCli({"decode", "-q", "-o", out.string(), "zero.m3u", "fifo.m3u",
                                 "sparse.m3u", "long.m3u", "song.mp3"},
                                dir.path(), dir / "err.txt");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(run.status, 1) << run.err;  // refused inputs, not a crash (134)
  for (const std::string& expected :
       {"zero.m3u: cannot read the playlist: " + PlaylistErrorText(kPlaylistNotAFile),
        "fifo.m3u: cannot read the playlist: " + PlaylistErrorText(kPlaylistNotAFile),
        "sparse.m3u: cannot read the playlist: " + PlaylistErrorText(kPlaylistTooLarge),
        "long.m3u: cannot read the playlist: " + PlaylistErrorText(kPlaylistLineTooLong)}) {
    EXPECT_NE((run.out + run.err).find(expected), std::string::npos) << expected << "\n"
                                                                     << run.out << run.err;
  }
  EXPECT_EQ(testing::ReadWav(out / "song.wav").frames(), 44100);
}

}  // namespace
}  // namespace spinvert
