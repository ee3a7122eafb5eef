// spinvert-cli's terminal output measured in terminal columns: info
// --format widths and decode's live progress lines, with wide (CJK)
// characters, combining marks and escaped control characters in names.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "analysis/text_columns.h"
#include "analysis/text_encoding.h"
#include "tests/support/test_support.h"
#include "tests/templates/songs.h"

namespace spinvert::testing {
namespace {

namespace fs = std::filesystem;

TEST(TerminalColumns, FormatWidthsCountColumnsAndCutsKeepEscapesWhole) {
  struct Case {
    std::string name;    // file name, ".mp3" added
    std::string format;  // --format template
    std::string line;    // expected line
  };
  const std::vector<Case> cases = {
      {"日本", "[%FN,R,10%]", "[  日本.mp3]"},
      {"e\xCC\x81", "[%FN,R,10%]", "[     e\xCC\x81.mp3]"},
      {"abc", "[%FN,C,10%]", "[ abc.mp3  ]"},
      // A wide character that would cross the edge goes; a blank fills.
      {"日本", "[%FN,L,3%]", "[日 ]"},
      {"日本", "[%FN,R,3,*%]", "[*日]"},
      {"a\x1b" "b", "[%FN,L,3%]", "[a  ]"},
      {"a\x1b" "b", "[%FN,L,5%]", "[a\\x1B]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.name);
    TempDir dir;
    const fs::path song = dir / (c.name + ".mp3");
    WriteFileBytes(song, TaggedSong());
    const CliResult run =
        RunCli("info --format " + ShellQuote(c.format) + " " + ShellQuote(song.string()), dir,
               "LC_ALL=C");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.line + "\n");
  }
}

// The lines decode draws on a terminal `columns` wide, from what `script`
// recorded: the text before each erase-to-end-of-line.
std::vector<std::string> DrawnLines(const std::string& recorded) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = recorded.find("\x1b[K"); end != std::string::npos;
       end = recorded.find("\x1b[K", start)) {
    std::string line = recorded.substr(start, end - start);
    line = line.substr(line.find_last_of('\n') == std::string::npos ? 0 : line.find_last_of('\n') + 1);
    line = std::regex_replace(line, std::regex("\x1b\\[[0-9]*[A-Za-z]|\r"), "");
    lines.push_back(line);
    start = end + 3;
  }
  return lines;
}

TEST(TerminalColumns, LiveProgressLinesFitTheTerminalWithoutSplittingCharacters) {
  if (RunCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is missing";
  const Bytes fixture = ReadFileBytes(DataPath("mpeg1-l3-cbr128-stereo-id3v1.mp3"));
  // A song of about a minute, so the progress is drawn before it ends.
  Bytes song(fixture.begin(), fixture.begin() + 4170);
  for (int i = 0; i < 300; ++i) song.insert(song.end(), fixture.begin() + 4170, fixture.begin() + 8340);
  constexpr std::size_t kColumns = 30;  // the tool leaves the last column free
  for (const std::string name : {"日本語の歌詞日本語の歌詞日本語", "abcdefghijklmnopqrstuvwx\x1b" "yz"}) {
    SCOPED_TRACE(DisplayText(name));
    TempDir dir;
    WriteFileBytes(dir / (name + ".mp3"), song);
    std::string recorded;
    const std::string command = "cd " + ShellQuote(dir.path().string()) + " && stty cols " +
                                std::to_string(kColumns + 1) + " && exec " +
                                ShellQuote(BinPath("spinvert-cli").string()) + " decode -o out " +
                                ShellQuote(name + ".mp3");
    ASSERT_EQ(RunCommand("TERM=xterm SPINVERT_AUDIO_OUTPUT=dummy script -qec " +
                             ShellQuote(command) + " /dev/null </dev/null",
                         &recorded),
              0)
        << recorded;
    const std::vector<std::string> lines = DrawnLines(recorded);
    ASSERT_FALSE(lines.empty()) << recorded;
    bool name_line = false;
    for (const std::string& line : lines) {
      SCOPED_TRACE(DisplayText(line));
      EXPECT_TRUE(IsValidUtf8(line));
      EXPECT_LE(TextColumns(line), kColumns);
      EXPECT_FALSE(std::regex_search(line, std::regex(R"(\\(x[0-9A-F]?)?$)")));
      if (line.find('%') != std::string::npos) {
        name_line = true;
        // The cut leaves no room for one more character of the name.
        EXPECT_GE(TextColumns(line), kColumns - 3);
      }
    }
    EXPECT_TRUE(name_line) << recorded;
  }
}

}  // namespace
}  // namespace spinvert::testing
