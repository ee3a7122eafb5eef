// The manual page of spinvert-cli and the tool's --help texts name the same
// commands and options, so neither can gain an option the other lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using Names = std::set<std::string>;

// `line` without the page's font escapes (\fB, \fI, \fR, \fP), with "\-" as "-".
std::string PlainText(const std::string& line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == 'f' && i + 2 < line.size() && std::string_view("BIRP").find(line[i + 2]) != std::string_view::npos) {
        i += 2;
        continue;
      }
      if (next == '-') {
        plain += '-';
        ++i;
        continue;
      }
    }
    plain += line[i];
  }
  return plain;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// The page as plain text, split into its sections: ".SH NAME" gives "NAME",
// ".SS info" gives "info". Font escapes go, "\-" becomes "-".
std::map<std::string, std::string> ManSections() {
  std::ifstream in(testing::DataPath("") / "../../docs/man/spinvert-cli.1");
  EXPECT_TRUE(in.good()) << "docs/man/spinvert-cli.1 is missing";
  std::map<std::string, std::string> sections;
  std::string current;
  std::string line;
  while (std::getline(in, line)) {
    line = PlainText(line);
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
  Names names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && IsNameChar(text[i - 1]))) continue;
    std::size_t start = i, name = i + 1;
    if (name < text.size() && text[name] == '-') ++name;
    if (name >= text.size() || std::isalpha(static_cast<unsigned char>(text[name])) == 0) continue;
    std::size_t end = name + 1;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) {
      ++end;
    }
    names.insert(text.substr(start, end - start));
    i = end - 1;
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
  Names names;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) != 0) continue;
    std::size_t end = 2;
    while (end < line.size() && line[end] >= 'a' && line[end] <= 'z') ++end;
    // A whole word: what follows is no letter, digit or underscore.
    if (end == 2 || (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0 ||
                                           line[end] == '_'))) {
      continue;
    }
    names.insert(line.substr(2, end - 2));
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
