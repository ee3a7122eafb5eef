// The bash completion of spinvert-cli, sourced in a bash session as the
// shell does: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY
// read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// Checks what the completion script offers by running it in a real bash and reading the printed
// COMPREPLY back. Complete turns a word list into a script, runs it inside a given folder and
// returns the offers sorted. One test feeds it hand-written places on the command line, in a
// folder with fixed entries; the other derives what to expect from the tables behind
// cli::Commands(). Both sort their expectations too, so the order of the offers is not checked.
struct CompletionCase {
  const char* label;
  std::vector<std::string> words;  // the command line; the last one is being completed
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompletionCase.
void PrintTo(const CompletionCase& c, std::ostream* os) {
  *os << c.label;
}

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// What the completion offers for `words`, sorted, run in `folder` with the
// built spinvert-cli first on the PATH.
std::vector<std::string> Complete(const std::vector<std::string>& words, const fs::path& folder) {
  std::string array;
  // Quoting keeps "a song.mp3" one array element and keeps an empty last word as an element:
  // {"spinvert-cli", ""} gives two elements and COMP_CWORD 1.
  for (const std::string& word : words) array += " " + ShellQuote(word);
  // The && chain carries a failure of any step into the exit status. `words` must not be empty, or
  // size() - 1 wraps around.
  const std::string script =
      "source " + ShellQuote(std::string(SPINVERT_SOURCE_DIR) + "/cli/completion/spinvert-cli") +
      " && COMP_WORDS=(" + array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
      " && _spinvert_cli && printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::string out;
  // The script is quoted a second time as bash's -c argument, so COMPREPLY is expanded by the
  // inner bash, while $PATH is expanded by the outer shell.
  const int status = testing::RunCommand("cd " + ShellQuote(folder.string()) + " && PATH=" +
                                             ShellQuote(testing::BinPath("").string()) +
                                             ":$PATH bash --norc -c " + ShellQuote(script),
                                         &out);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> offered;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With an empty COMPREPLY, printf still prints its format once, as a bare newline; dropping it
    // makes "no offers" an empty list.
    if (!line.empty()) offered.push_back(line);
  }
  std::sort(offered.begin(), offered.end());
  return offered;
}

TEST_P(CompletionTest, OffersWhatThePlaceTakes) {
  testing::TempDir dir;
  fs::create_directory(dir / "Album 2");
  for (const char* name : {"a song.mp3", "B.MP2", "c.Mp1", "list.m3u", "notes.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  std::vector<std::string> expected = GetParam().expected;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Complete(GetParam().words, dir.path()), expected);
}

// The labels become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Places, CompletionTest,
    ::testing::Values(
        CompletionCase{"commands",
                       {"spinvert-cli", ""},
                       {"--help", "--version", "decode", "genres", "info", "play", "tag"}},
        CompletionCase{"command_prefix", {"spinvert-cli", "d"}, {"decode"}},
        CompletionCase{"decode_options",
                       {"spinvert-cli", "decode", "--n"},
                       {"--name", "--no-clobber", "--no-tags"}},
        CompletionCase{"decode_inputs_songs_playlists_folders",
                       {"spinvert-cli", "decode", "-o", "out", ""},
                       {"Album 2", "B.MP2", "a song.mp3", "c.Mp1", "list.m3u"}},
        CompletionCase{
            "decode_output_folder_only", {"spinvert-cli", "decode", "-o", ""}, {"Album 2"}},
        CompletionCase{
            "decode_from_any_file", {"spinvert-cli", "decode", "--from", "n"}, {"notes.txt"}},
        CompletionCase{"info_songs_and_folders",
                       {"spinvert-cli", "info", ""},
                       {"Album 2", "B.MP2", "a song.mp3", "c.Mp1"}},
        CompletionCase{
            "tag_options", {"spinvert-cli", "tag", "a song.mp3", "--t"}, {"--title", "--track"}},
        CompletionCase{"tag_genre_names_quoted",
                       {"spinvert-cli", "tag", "x.mp3", "--genre", "Class"},
                       {"Classic\\ Rock", "Classical"}},
        CompletionCase{
            "no_file_after_a_title", {"spinvert-cli", "tag", "x.mp3", "--title", ""}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The completion offers each command's long options as its table has them,
// so an option added to a command is offered too.
TEST(CompletionTableTest, OffersEveryLongOptionOfEachCommand) {
  testing::TempDir dir;
  for (const cli::Command& command : cli::Commands()) {
    const std::string name(command.table->name);
    // The tables are expected to leave out --help; a row for it would put it in this list twice.
    std::vector<std::string> expected = {"--help"};
    for (const cli::OptionRow& option : command.table->options) {
      expected.push_back("--" + std::string(option.name));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Complete({"spinvert-cli", name, "--"}, dir.path()), expected) << name;
  }
}

}  // namespace
}  // namespace spinvert
