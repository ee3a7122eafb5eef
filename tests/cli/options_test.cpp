// The one option parser of spinvert-cli, read through the commands' own
// tables in-process, and the tool run on a few command lines to see every
// command answer a usage error alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/text_columns.h"
#include "cli/commands.h"
#include "tests/support/test_support.h"

namespace spinvert::cli {
namespace {

using Strings = std::vector<std::string>;

// Every table: the tool's and each command's.
std::vector<const CommandTable*> AllSpecs() {
  // The tool's own table goes first, then one table for each entry of Commands(), so a command
  // added there comes under each test that loops over this list. The pointers are borrowed and no
  // table is copied.
  std::vector<const CommandTable*> tables = {&ToolSpec()};
  for (const Command& command : Commands()) tables.push_back(command.table);
  return tables;
}

// The tool's own table is the one with an empty name, which would leave a failure trace without a
// subject, so the program's name stands in for it.
std::string Label(const CommandTable& table) {
  return table.name.empty() ? "spinvert-cli" : std::string(table.name);
}

// A value the option takes: the first of a few that its check accepts.
std::string GoodValue(const OptionRow& option) {
  // Order decides: the first sample the check accepts wins, and an option without a check gets
  // "3". A new option whose check refuses all four samples fails here, and a fitting sample has to
  // be added to the list.
  for (const char* value : {"3", "Rock", "some value", "2021"}) {
    if (option.accepts == nullptr || option.accepts(value)) return value;
  }
  // This failure does not stop the test. The caller goes on with an empty value, so further
  // failures for the same option may follow from this one.
  ADD_FAILURE() << "--" << option.name << " takes none of the sample values";
  return {};
}

// Every form of giving a value option: --name=V, --name V, and for a short
// form -x V and -xV. Each gives the option once, with V, as the spelling
// written, and leaves the operand after it alone.
TEST(OptionParserTest, EveryValueOptionTakesItsValueInEveryForm) {
  for (const CommandTable* table : AllSpecs()) {
    for (const OptionRow& option : table->options) {
      // An empty value label marks a flag, which has no value to give.
      if (option.value.empty()) continue;
      const std::string value = GoodValue(option);
      const std::string long_name = "--" + std::string(option.name);
      // Each form pairs the arguments with the spelling the parser should report. For -j/--jobs
      // and the value "3" the four forms are "--jobs=3", "--jobs" "3", "-j" "3" and "-j3"; the
      // first two should report "--jobs", the last two "-j".
      std::vector<std::pair<Strings, std::string>> forms = {{{long_name + "=" + value}, long_name},
                                                            {{long_name, value}, long_name}};
      // A letter of '\0' means the option has no short form. Without this check the test would
      // pass a dash followed by a NUL byte as an argument.
      if (option.letter != '\0') {
        const std::string short_name = std::string("-") + option.letter;
        forms.push_back({{short_name, value}, short_name});
        forms.push_back({{short_name + value}, short_name});
      }
      for (auto& [args, spelled] : forms) {
        // The operand has to come last, because the tool's own table stops reading options at the
        // first operand. It also shows whether an option took one argument too many.
        args.push_back("song.mp3");
        SCOPED_TRACE(Label(*table) + " " + ::testing::PrintToString(args));
        const ParseOutcome outcome = ParseArguments(*table, args);
        ASSERT_EQ(outcome.error, "");
        // This must be an ASSERT: the checks below index options[0], which would read past the end
        // of an empty vector.
        ASSERT_EQ(outcome.args.options.size(), 1u);
        EXPECT_EQ(outcome.args.options[0].id, option.id);
        EXPECT_EQ(outcome.args.options[0].value, value);
        EXPECT_EQ(outcome.args.options[0].spelled, spelled);
        // A value left unread would turn up here as an extra operand, and a swallowed "song.mp3"
        // would be missing.
        EXPECT_EQ(outcome.args.operands, Strings{"song.mp3"});
      }
    }
  }
}

// The usage errors every table gives the same way.
TEST(OptionParserTest, EveryCommandRefusesTheSameMistakesAlike) {
  for (const CommandTable* table : AllSpecs()) {
    SCOPED_TRACE(Label(*table));
    // Just the error text is compared, so each mistake below has to give the same words whichever
    // table reads it.
    const auto error = [table](const Strings& args) { return ParseArguments(*table, args).error; };
    EXPECT_EQ(error({"--bogus"}), "unknown option '--bogus'");
    // The message names the option without the "=1", so both spellings of the mistake read the
    // same.
    EXPECT_EQ(error({"--bogus=1"}), "unknown option '--bogus'");
    EXPECT_EQ(error({"-Z"}), "unknown option '-Z'");
    // The escape byte comes back as the four characters \x1B, so a mistyped or pasted argument
    // cannot steer the terminal through the error message.
    EXPECT_EQ(error({"--bo\x1B[2Jgus"}), "unknown option '--bo\\x1B[2Jgus'");
    EXPECT_EQ(error({"--help=yes"}), "--help takes no value");
    for (const OptionRow& option : table->options) {
      const std::string long_name = "--" + std::string(option.name);
      if (option.value.empty()) {
        EXPECT_EQ(error({long_name + "=1"}), long_name + " takes no value");
        // The checks below concern a missing or empty value, which a flag does not have.
        continue;
      }
      // A value option last on the line has nothing to take.
      const std::string needs =
          " needs " + std::string(option.needs.empty() ? "a value" : option.needs);
      // A row's own wording replaces "a value" where it has one: --title gives "--title needs a
      // value", while decode's -o gives "-o needs a folder".
      EXPECT_EQ(error({long_name}), long_name + needs);
      if (option.letter != '\0') {
        EXPECT_EQ(error({std::string("-") + option.letter}),
                  std::string("-") + option.letter + needs);
      }
      // A value the option refuses is named by the option as written (an
      // empty one, unless it takes that to clear a field).
      if (option.accepts != nullptr && !option.accepts("")) {
        // A refused empty value gives the same message as a missing one. Options without a check,
        // or whose check accepts "", are left out because for them "--album=" is a valid line.
        EXPECT_EQ(error({long_name + "="}), long_name + needs);
      }
    }
  }
}

// What a single command line gives, in the tables of decode and tag.
struct ParseCase {
  const char* label;
  // The case keeps a pointer, not a copy, so the table has to live until the tests run.
  const CommandTable* table;
  Strings args;
  std::string error;  // "" when read
  // The defaults from here on let a case that expects an error end after its error text.
  Strings operands = {};
  // The options read, as "spelled=value", in order.
  Strings options = {};
  bool help = false;
};

// GoogleTest finds this overload by argument lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.label;
}

class ParseCaseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCaseTest, ReadsTheLine) {
  const ParseCase& c = GetParam();
  const ParseOutcome outcome = ParseArguments(*c.table, c.args);
  EXPECT_EQ(outcome.error, c.error);
  // After an expected error the operands and options are not compared, so nothing here depends on
  // what the parser had gathered before it stopped.
  if (!c.error.empty()) return;
  EXPECT_EQ(outcome.args.operands, c.operands);
  Strings options;
  for (const GivenOption& option : outcome.args.options) {
    // A flag has an empty value and so appears as "-q=", the same text an empty value would give.
    options.push_back(option.spelled + "=" + option.value);
  }
  EXPECT_EQ(options, c.options);
  // Help is reported in this field and not among the options: "-q -h --fast" gives the single
  // option "-q=" with help set, and the unknown --fast after it goes unnoticed.
  EXPECT_EQ(outcome.args.help, c.help);
}

// Arguments are read from left to right. In "-qj2" the flag q takes nothing, so reading moves on
// to j, which takes the rest of the word, "2". In "-qo" "out" the o ends its word and takes the
// next argument, which gives "-q=", "-j=2", "-q=", "-o=out". The labels become test names, so they
// must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCaseTest,
    ::testing::Values(
        ParseCase{"DoubleDashEndsTheOptions",
                  &kDecodeSpec,
                  {"-o", "out", "--", "--json", "-q", "--"},
                  "",
                  {"--json", "-q", "--"},
                  {"-o=out"}},
        ParseCase{"DashAndEmptyAreOperands", &kInfoSpec, {"-", ""}, "", {"-", ""}, {}},
        ParseCase{"OptionsBetweenAndAfterOperands",
                  &kTagSpec,
                  {"--title", "T", "a.mp3", "--year=1999"},
                  "",
                  {"a.mp3"},
                  {"--title=T", "--year=1999"}},
        ParseCase{"AValueStartingWithADashIsTaken",
                  &kTagSpec,
                  {"a.mp3", "--title", "-x", "--comment", "--"},
                  "",
                  {"a.mp3"},
                  {"--title=-x", "--comment=--"}},
        ParseCase{"AnEmptyValueIsAValue",
                  &kTagSpec,
                  {"a.mp3", "--title", "", "--album="},
                  "",
                  {"a.mp3"},
                  {"--title=", "--album="}},
        ParseCase{"AValueMayHoldAnEqualsSign",
                  &kInfoSpec,
                  {"--format=%T%=%A%", "a.mp3"},
                  "",
                  {"a.mp3"},
                  {"--format=%T%=%A%"}},
        ParseCase{"ShortFlagsTogether",
                  &kDecodeSpec,
                  {"-qj2", "-qo", "out", "a.mp3"},
                  "",
                  {"a.mp3"},
                  {"-q=", "-j=2", "-q=", "-o=out"}},
        ParseCase{"RepeatedOptionsAreAllKeptInOrder",
                  &kDecodeSpec,
                  {"-j", "2", "--from", "a.txt", "--jobs=4", "--from=b.txt", "-q", "-q"},
                  "",
                  {},
                  {"-j=2", "--from=a.txt", "--jobs=4", "--from=b.txt", "-q=", "-q="}},
        ParseCase{"ARefusedValueStopsEvenWhenALaterOneIsGood",
                  &kDecodeSpec,
                  {"-j", "0", "-j", "2"},
                  "-j needs a whole number of jobs, 1 or more"},
        ParseCase{"GenreNamesAndCodesAreChecked",
                  &kTagSpec,
                  {"a.mp3", "--genre=classic rock", "--genre", "255"},
                  "",
                  {"a.mp3"},
                  {"--genre=classic rock", "--genre=255"}},
        ParseCase{"GenreOutOfRange",
                  &kTagSpec,
                  {"a.mp3", "--genre", "256"},
                  "--genre needs a genre, a name or a code 0-255"},
        ParseCase{"TrackOutOfRange",
                  &kTagSpec,
                  {"a.mp3", "--track=256"},
                  "--track needs a number 1-255 with an optional total (3/12), or 0 to remove it"},
        ParseCase{
            "AnErrorBeforeHelpWins", &kDecodeSpec, {"--fast", "--help"}, "unknown option '--fast'"},
        ParseCase{
            "HelpStopsTheReading", &kDecodeSpec, {"-q", "-h", "--fast"}, "", {}, {"-q="}, true},
        ParseCase{"HelpInAGroupOfShortFlags", &kDecodeSpec, {"-qh"}, "", {}, {"-q="}, true},
        ParseCase{
            "AShortOptionTheCommandLacks", &kTagSpec, {"a.mp3", "-o", "x"}, "unknown option '-o'"},
        ParseCase{"NoGuessingFromAPrefix", &kDecodeSpec, {"--out", "x"}, "unknown option '--out'"},
        ParseCase{"TheToolStopsAtTheCommand",
                  &ToolSpec(),
                  {"info", "--json", "--", "a.mp3"},
                  "",
                  {"info", "--json", "--", "a.mp3"},
                  {}},
        ParseCase{"TheToolsOwnOptionsComeFirst",
                  &ToolSpec(),
                  {"--version", "info"},
                  "",
                  {"info"},
                  {"--version="}}),
    [](const auto& info) { return std::string(info.param.label); });

// --help comes from the table: each option's entry in it, in the table's
// order, and within 80 columns.
TEST(OptionParserTest, HelpListsEveryOptionOfTheTable) {
  for (const CommandTable* table : AllSpecs()) {
    SCOPED_TRACE(Label(*table));
    const std::string help = HelpText(*table);
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(help.rfind(table->usage, 0), 0u) << help;
    // The search starts at this heading, so an option mentioned in the usage text above it does
    // not count as its entry.
    std::size_t at = help.find("\nOptions:\n");
    ASSERT_NE(at, std::string::npos) << help;
    for (const OptionRow& option : table->options) {
      // The newline and two spaces tie the match to the start of a line, so an option named inside
      // another one's description is not taken for its entry.
      std::string entry = "\n  ";
      if (option.letter != '\0') entry += std::string("-") + option.letter + ", ";
      entry += "--" + std::string(option.name);
      if (!option.value.empty()) entry += " " + std::string(option.value);
      // The space after the entry keeps a name from matching the beginning of a longer one.
      const std::size_t found = help.find(entry + " ", at);
      EXPECT_NE(found, std::string::npos) << entry << " not in\n" << help;
      // Searching on from the last hit is what checks the order. After a miss the position stays
      // put, so one missing entry does not make all the later ones fail too.
      if (found != std::string::npos) at = found;
    }
    EXPECT_NE(help.find("\n  -h, --help ", at), std::string::npos) << help;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(TextColumns(line), 80u) << line;
    }
  }
}

// The tool run: every command's usage errors and --help alike, on stderr
// and stdout, with the status of a usage error.
struct RunCase {
  const char* label;
  // One string in shell syntax, not a list, so an argument with spaces or special characters would
  // need quoting.
  const char* args;
  int status;
  const char* text;  // the start of stdout for 0, of stderr otherwise
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.label;
}

class ToolRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ToolRunTest, AnswersAlike) {
  const testing::TempDir dir;
  const testing::CliResult run = testing::RunCli(GetParam().args, dir);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  // The stream is picked by the expected status, not the actual one, so on a wrong status the text
  // compared may come from the stream that holds nothing.
  const std::string& text = GetParam().status == 0 ? run.out : run.err;
  // Only the beginning is compared. An expected text that ends in a newline still fixes its whole
  // last line: "Usage: spinvert-cli genres\n" fails if anything follows the command's name there.
  EXPECT_EQ(text.rfind(GetParam().text, 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ToolRunTest,
    ::testing::Values(
        RunCase{"ToolUnknownOption", "--bogus", 2,
                "spinvert-cli: unknown option '--bogus'\nRun 'spinvert-cli --help' for usage.\n"},
        RunCase{"ToolUnknownCommand", "frobnicate", 2,
                "spinvert-cli: unknown command 'frobnicate'\n"},
        RunCase{"ToolNothing", "", 2, "Usage: spinvert-cli COMMAND"},
        RunCase{"ToolHelp", "-h", 0, "Usage: spinvert-cli COMMAND"},
        RunCase{"ToolHelpWord", "help", 0, "Usage: spinvert-cli COMMAND"},
        RunCase{"InfoUnknownOption", "info --bogus a.mp3", 2,
                "spinvert-cli info: unknown option '--bogus'\n"
                "Run 'spinvert-cli info --help' for usage.\n"},
        RunCase{"InfoMissingValue", "info a.mp3 --format", 2,
                "spinvert-cli info: --format needs a template\n"},
        RunCase{"InfoBoth", "info --json --format=%T% a.mp3", 2,
                "spinvert-cli info: --format and --json exclude each other\n"},
        RunCase{"TagUnknownOption", "tag a.mp3 --bogus", 2,
                "spinvert-cli tag: unknown option '--bogus'\n"
                "Run 'spinvert-cli tag --help' for usage.\n"},
        RunCase{"TagNoFile", "tag --title X", 2, "spinvert-cli tag: no file given\n"},
        RunCase{"TagMissingValue", "tag a.mp3 --title", 2,
                "spinvert-cli tag: --title needs a value\n"},
        RunCase{"GenresArgument", "genres x", 2, "spinvert-cli genres: takes no arguments\n"},
        RunCase{"GenresUnknownOption", "genres --bogus", 2,
                "spinvert-cli genres: unknown option '--bogus'\n"},
        RunCase{"GenresHelp", "genres -h", 0, "Usage: spinvert-cli genres\n"},
        RunCase{"DecodeMissingValue", "decode a.mp3 -o", 2,
                "spinvert-cli decode: -o needs a folder\n"},
        RunCase{"DecodeEmptyFolder", "decode --output= a.mp3", 2,
                "spinvert-cli decode: --output needs a folder\n"},
        RunCase{"PlayUnknownOption", "play --bogus", 2,
                "spinvert-cli play: unknown option '--bogus'\n"
                "Run 'spinvert-cli play --help' for usage.\n"},
        RunCase{"PlayNothing", "play", 2, "spinvert-cli play: no song given\n"},
        RunCase{"PlayHelp", "play -h", 0, "Usage: spinvert-cli play FILE\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Before one parser, tag took only "--title T"; now the "=" form is the same.
TEST(OptionParserTest, TagTakesEqualsForms) {
  const testing::TempDir dir;
  const std::string song = (dir / "song.mp3").string();
  // The tag command writes into its file, so it gets a copy and the shared test data stays as it
  // is.
  std::filesystem::copy_file(testing::DataPath("mpeg1-l3-cbr128-stereo-id3v1.mp3"), song);
  const testing::CliResult run = testing::RunCli(
      "tag --title=Equals --genre=rock --track=7 -- " + testing::ShellQuote(song), dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Title: Equals\n"), std::string::npos) << run.out;
  // The genre was given in lower case and comes back as code 17 with its listed spelling, so names
  // are matched without regard to case. The single search string also requires the Genre line to
  // follow directly after Track.
  EXPECT_NE(run.out.find("Track: 7\nGenre: 17 (Rock)\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace spinvert::cli
