// spinvert-cli info --format and --keywords, run as a program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/templates/songs.h"

namespace spinvert::testing {
namespace {

// Expands templates against two generated songs and compares stdout to the byte. The fixture
// writes both files before each test; Run starts the program, hands back its stdout and returns
// its status, leaving stderr out. One song carries tags, while the other has only its file name to
// offer, which gives the tests both real values and the fallback texts.
class CliFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(tagged_, TaggedSong());
    WriteFileBytes(untagged_, XingSong());
  }

  // Runs spinvert-cli under the "C" locale, so numbers and times are fixed.
  int Run(const std::string& arguments, std::string* out) const {
    const CliResult result = RunCli(arguments, dir_, "LC_ALL=C");
    *out = result.out;
    return result.status;
  }

  // Must stay above the two paths: members are initialised in the order they are declared, and
  // both paths are built from dir_.
  TempDir dir_;
  const std::string tagged_ = (dir_ / "tagged.mp3").string();
  const std::string untagged_ = (dir_ / "Artist - Song.mp3").string();
};

TEST_F(CliFormat, PrintsOneExpandedLinePerFile) {
  std::string out;
  EXPECT_EQ(Run("info --format '%A,T% - %T,T% (%DF,T%)' " + ShellQuote(tagged_) + " " +
                    ShellQuote(untagged_),
                &out),
            0);
  EXPECT_EQ(out, "The Beatles - Yesterday (0:00)\nUnknown Artist - Unknown Title (2:05)\n");

  // Four percent signs in a row read as the end of %GAT,T%, then %% for one literal percent sign,
  // then the start of %BR,T%. The guessed texts come from the file name "Artist - Song.mp3".
  EXPECT_EQ(Run("info --format=%GAT,T%%%%BR,T% " + ShellQuote(untagged_), &out), 0);
  EXPECT_EQ(out, "Artist - Song%VBR\n");
}

// The name in the line comes from the path alone, so a file that can't be read still has one; only
// the status tells of the failure.
TEST_F(CliFormat, MissingFileStillGetsItsLineAndFailsTheRun) {
  std::string out;
  EXPECT_EQ(Run("info --format '[%FN,T%]' " + ShellQuote((dir_ / "gone.mp3").string()) + " " +
                    ShellQuote(tagged_),
                &out),
            1);
  EXPECT_EQ(out, "[gone.mp3]\n[tagged.mp3]\n");
}

TEST_F(CliFormat, FormatAndJsonExcludeEachOther) {
  std::string out;
  EXPECT_EQ(Run("info --json --format %T% " + ShellQuote(tagged_), &out), 2);
  EXPECT_EQ(Run("info --format %T% --json " + ShellQuote(tagged_), &out), 2);
  EXPECT_EQ(Run("info " + ShellQuote(tagged_) + " --format", &out), 2);
  EXPECT_EQ(out, "");
}

TEST_F(CliFormat, KeywordsListTheTable) {
  std::string out;
  ASSERT_EQ(Run("info --keywords", &out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // An assertion that stops the test, because the fixed indexes up to 92 below would otherwise run
  // past the end. With the heading at 0, lines[n] is the nth keyword.
  ASSERT_EQ(lines.size(), 93u);  // a heading and 92 keywords
  const auto columns = [](const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  };
  EXPECT_EQ(columns(lines[1]).at(0), "FileName");
  const std::vector<std::string> guessed = columns(lines[7]);
  ASSERT_GE(guessed.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(guessed.begin(), guessed.begin() + 7),
            (std::vector<std::string>{"GuessedTitle", "GT", "30", "L", "Mpeg", "audio", "file"}));
  // Searched in the whole line, since columns() breaks a description up into single words.
  EXPECT_NE(lines[7].find("Title guessed from TAG or from file name"), std::string::npos);
  EXPECT_EQ(columns(lines[86]).at(0), "TemplateName");
  // The tag fields beyond ID3v1's follow the original table.
  EXPECT_EQ(columns(lines[87]).at(0), "AlbumArtist");
  EXPECT_EQ(columns(lines[92]).at(0), "Date");
}

}  // namespace
}  // namespace spinvert::testing
