// One option parser for the tool and every spinvert-cli command, driven by
// a table each command writes once: its usage, its help texts and its
// options. The same table gives the command's --help (HelpText), so the
// options a command takes and the ones its help lists cannot drift apart.
//
// Every command reads its arguments the same way:
//   --name VALUE, --name=VALUE   a long option's value: the next argument,
//                                whatever it starts with, or the text after "="
//   -x VALUE, -xVALUE            a short option's value
//   -qv                          short flags together (-q -v); a short
//                                option with a value ends the group: -qj2
//   --                           ends the options: what follows is operands
//   -                            an operand (standard input), as is ""
//   -h, --help                   the help, which every command has
// Options may come before, between and after the operands, and each may be
// given again: the command decides whether the last one counts or all do.
// An unknown option, a missing value, a value given to a flag, or a value
// its option refuses is a usage error, found in the order of the
// arguments; the command prints it with UsageError, which exits with 2.
//
//   constexpr OptionRow kOptions[] = {{.id = kJobs, .name = "jobs", .letter = 'j',
//                                       .value = "N", .needs = "a number", ...}};
//   ParsedArgs parsed;
//   if (std::optional<int> done = ParseOrFinish(kSpec, args, parsed)) return *done;
//   if (const GivenOption* jobs = parsed.Last(kJobs)) ...
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spinvert::cli {

using Args = std::span<const std::string>;

struct OptionRow {
  int id = 0;                   // the command's own code for the option
  std::string_view name = {};   // the long form without "--": "output"
  char letter = '\0';           // the short form "-o", or '\0' for none
  std::string_view value = {};  // what the help calls its value ("DIR"); empty for a flag
  // What a value must be, for the message "--output needs a folder" when it
  // is missing or refused; "a value" when empty.
  std::string_view needs = {};
  // Whether a value is taken; nullptr takes any, the empty text included.
  bool (*accepts)(std::string_view value) = nullptr;
  // The help text, one or more lines ('\n' between them) laid out for the
  // column after the widest option.
  std::string_view help = {};
};

struct CommandTable {
  std::string_view name = {};               // "decode"; empty for the tool itself
  std::string_view usage = {};              // the "Usage:" lines
  std::string_view summary = {};            // the command's lines in the tool's list of commands
  std::string_view about = {};              // the help's text between the usage and the options
  std::span<const OptionRow> options = {};  // -h, --help is added to every command
  std::string_view closing = {};            // the help's text after the options
  // The tool itself: its first operand is a command's name, and every
  // argument from there on belongs to the command.
  bool first_operand_ends_options = false;
};

// An option as given: its id, how it was written ("-j", "--jobs") and its
// value (empty for a flag).
struct GivenOption {
  int id = 0;
  std::string spelled;
  std::string value;
};

struct ParsedArgs {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
  bool help = false;  // -h or --help: nothing after it was read

  [[nodiscard]] bool Has(int id) const;
  // The last one given, or nullptr.
  [[nodiscard]] const GivenOption* Last(int id) const;
  // The values of every one given, in order.
  [[nodiscard]] std::vector<std::string> All(int id) const;
};

// The arguments read by `table`; `error` holds the usage error (such as
// "unknown option '--fast'") when there is one, and then `args` what was
// read before it.
struct ParseOutcome {
  ParsedArgs args;
  std::string error;
};
ParseOutcome ParseArguments(const CommandTable& table, Args args);

// The command's --help: usage, about, "Options:" with one entry per option
// in the table's order and -h, --help last, and the closing text.
std::string HelpText(const CommandTable& table);

// Prints "spinvert-cli decode: MESSAGE" and where to find the usage on
// stderr; returns 2, the status of a usage error.
int UsageError(const CommandTable& table, std::string_view message);

// Reads `args` by `table` into `parsed`. When that ends the command, prints
// the help on stdout (and returns 0) or the usage error (and returns 2).
std::optional<int> ParseOrFinish(const CommandTable& table, Args args, ParsedArgs& parsed);

// Checks for OptionRow::accepts.
bool IsNotEmpty(std::string_view value);

}  // namespace spinvert::cli
