// The manual page of spinvert-cli and the tool's --help texts name the same
// commands and options, so neither can gain an option the other lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using Names = std::set<std::string>;

// The page as plain text, split into its sections: ".SH NAME" gives "NAME",
// ".SS info" gives "info". Font escapes go, "\-" becomes "-".
std::map<std::string, std::string> ManSections() {
  std::ifstream in(testing::DataPath("") / "../../docs/man/spinvert-cli.1");
  EXPECT_TRUE(in.good()) << "docs/man/spinvert-cli.1 is missing";
  std::map<std::string, std::string> sections;
  std::string current;
  std::string line;
  while (std::getline(in, line)) {
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      current = line.substr(4);
      current.erase(std::remove(current.begin(), current.end(), '"'), current.end());
      continue;
    }
    sections[current] += line + "\n";
  }
  return sections;
}

// Every "-x" or "--long-name" written as a word of `text`.
Names OptionsIn(const std::string& text) {
  static const std::regex option(R"((^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9-]*))");
  Names names;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    names.insert((*it)[2]);
  }
  return names;
}

std::string Help(const std::string& command) {
  testing::TempDir dir;
  const testing::CliResult result = testing::RunCli(command + " --help", dir);
  EXPECT_EQ(result.status, 0) << command << " --help: " << result.err;
  return result.out;
}

// The commands the tool's own help lists, one per "  name ..." line.
Names CommandsInHelp(const std::string& help) {
  static const std::regex command_line(R"(^  ([a-z]+)\b)", std::regex::multiline);
  Names names;
  for (std::sregex_iterator it(help.begin(), help.end(), command_line), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(ManPageTest, DescribesEveryCommandOfTheHelp) {
  const std::map<std::string, std::string> sections = ManSections();
  const Names commands = CommandsInHelp(Help(""));
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    EXPECT_TRUE(sections.count(command)) << "no .SS " << command << " in the page";
  }
  // Every subsection is a command the tool knows.
  for (const auto& [name, text] : sections) {
    const bool is_section = !name.empty() && std::isupper(static_cast<unsigned char>(name[0]));
    if (!name.empty() && !is_section) {
      EXPECT_TRUE(commands.count(name)) << ".SS " << name << " is not a command of --help";
    }
  }
}

TEST(ManPageTest, ToolOptionsMatchTheHelp) {
  const std::string help = Help("");
  const Names in_page = OptionsIn(ManSections()["OPTIONS"]);
  // The help also names command options in its list; the page's OPTIONS
  // holds the tool's own, and each of those is in the help.
  for (const std::string& name : in_page) EXPECT_TRUE(OptionsIn(help).count(name)) << name;
  EXPECT_TRUE(in_page.count("--help"));
  EXPECT_TRUE(in_page.count("--version"));
}

// Each command the help lists, so a new command is checked as soon as it
// is there.
TEST(ManPageTest, EachCommandsPageAndHelpNameTheSameOptions) {
  const std::map<std::string, std::string> sections = ManSections();
  for (const std::string& command : CommandsInHelp(Help(""))) {
    SCOPED_TRACE(command);
    const Names in_help = OptionsIn(Help(command));
    const auto page = sections.find(command);
    const Names in_page = page != sections.end() ? OptionsIn(page->second) : Names{};
    for (const std::string& name : in_help) {
      EXPECT_TRUE(in_page.count(name)) << command << " --help has " << name << ", the page not";
    }
    for (const std::string& name : in_page) {
      EXPECT_TRUE(in_help.count(name))
          << "the page has " << command << " " << name << ", --help not";
    }
  }
}

}  // namespace
}  // namespace spinvert
