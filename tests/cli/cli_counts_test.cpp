// spinvert-cli's counts and empty inputs: a folder without songs is an
// error, and every count takes the noun's singular or plural form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace spinvert::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program on temporary folders and checks its exit status, stdout and
// stderr. The first test hands it folders that hold no song and expects status 1 with the folder
// named; the second decodes one and then two copies of a sample and compares the wording of the
// summary. Each loop pass makes its own folder, so a run can't see what the one before it wrote.
TEST(CliCounts, FolderWithoutSongsIsNamedOnStderrAndFails) {
  const std::vector<std::string> commands = {"info", "info --json", "info --format %FN%",
                                             "decode -q -o"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    TempDir dir;
    fs::create_directories(dir / "empty/sub");
    WriteFileBytes(dir / "empty/sub/notes.txt", Bytes{'x'});
    const std::string out =
        command.starts_with("decode") ? " " + ShellQuote((dir / "out").string()) : "";
    // -o takes the next word as its value, so the output folder has to stand between the command
    // and the input.
    const CliResult run =
        RunCli(command + out + " " + ShellQuote((dir / "empty").string()), dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find((dir / "empty").string() + ": no songs"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A folder with songs beside an empty one still fails, and still does its work.
  TempDir dir;
  fs::create_directories(dir / "empty");
  dir.Copy("mpeg1-l3-cbr128-crc.mp3", "song.mp3");
  // The empty folder comes first: the song's line on stdout proves that the run went on after the
  // error.
  const CliResult run = RunCli("info --format %FN,T% " + ShellQuote((dir / "empty").string()) + " " +
                                   ShellQuote((dir / "song.mp3").string()),
                               dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "song.mp3\n");
}

TEST(CliCounts, DecodeSummaryCountsOneFileInTheSingular) {
  struct Case {
    int songs;
    std::string summary;
  };
  for (const Case& c : {Case{1, "Wrote 1 of 1 file to "}, Case{2, "Wrote 2 of 2 files to "}}) {
    TempDir dir;
    std::string inputs;
    for (int i = 0; i < c.songs; ++i) {
      // Numbered names keep the second copy from replacing the first.
      inputs += " " + ShellQuote(dir.Copy("mpeg1-l3-cbr128-crc.mp3", std::to_string(i) + ".mp3").string());
    }
    const CliResult run = RunCli("decode -q -o " + ShellQuote((dir / "out").string()) + inputs, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace spinvert::testing
