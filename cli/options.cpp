/*
 * Reads command arguments against a command's table and builds the help from that same table.
 * ParseArguments sorts each argument into operand, long option or group of short letters, and
 * hands every option it finds to Take, which fetches and checks the value and records it. Errors
 * travel back as texts, with an empty text meaning success. ParseOrFinish ties this together,
 * turning the outcome into a printed message and an exit status, or into nothing when the command
 * should go on.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>

#include "analysis/text_encoding.h"

namespace spinvert::cli {

namespace {

// -h, --help: every command's, listed after its own options.
constexpr int kHelpId = -1;
// Take recognizes the help by its id, so a table row with the id -1 would ask for the help instead
// of being recorded.
constexpr OptionRow kHelpOption{
    .id = kHelpId, .name = "help", .letter = 'h', .help = "show this help"};

// The help is compared first, so a table row named "help" would never be found. Names must match
// in full; a shortened form is unknown. The pointer refers to the table's own rows and lasts as
// long as they do.
const OptionRow* FindLong(const CommandTable& table, std::string_view name) {
  if (name == kHelpOption.name) return &kHelpOption;
  const auto found = std::find_if(table.options.begin(), table.options.end(),
                                  [name](const OptionRow& o) { return o.name == name; });
  return found != table.options.end() ? &*found : nullptr;
}

const OptionRow* FindShort(const CommandTable& table, char letter) {
  if (letter == kHelpOption.letter) return &kHelpOption;
  const auto found = std::find_if(table.options.begin(), table.options.end(),
                                  [letter](const OptionRow& o) { return o.letter == letter; });
  return found != table.options.end() ? &*found : nullptr;
}

std::string Quoted(std::string_view text) {
  return "'" + DisplayText(text) + "'";
}

// Serves both a missing and a refused value, so `needs` has to read well in either case.
std::string Needs(const OptionRow& option, std::string_view spelled) {
  return DisplayText(spelled) + " needs " +
         std::string(option.needs.empty() ? std::string_view("a value") : option.needs);
}

// "-o, --output DIR", "--keep-tree": an option's entry in the help.
std::string Forms(const OptionRow& option) {
  std::string forms;
  if (option.letter != '\0') forms = std::string("-") + option.letter + ", ";
  forms += "--" + std::string(option.name);
  if (!option.value.empty()) forms += " " + std::string(option.value);
  return forms;
}

// One option read: its value taken from `inline_value`, or else from the
// argument after `at` (moving `at` on). Adds it to `out`; returns the
// usage error, or "" when it is read.
std::string Take(const OptionRow& option, std::string spelled,
                 std::optional<std::string_view> inline_value, Args args, std::size_t& at,
                 ParsedArgs& out) {
  GivenOption given{option.id, std::move(spelled), {}};
  if (option.value.empty()) {
    // Reached only through the "--name=" form, even with nothing after the "=": the caller never
    // attaches text to a short flag.
    if (inline_value) return DisplayText(given.spelled) + " takes no value";
  } else if (inline_value) {
    given.value = std::string(*inline_value);
  } else if (at + 1 < args.size()) {
    // `at` is the index of the caller's loop, so moving it on keeps the value from being read
    // again as an operand or option.
    given.value = args[++at];
  } else {
    return Needs(option, given.spelled);
  }
  // This check runs for flags too, with an empty value. A flag whose row sets `accepts` to
  // IsNotEmpty would therefore be refused each time.
  if (option.accepts != nullptr && !option.accepts(given.value)) {
    return Needs(option, given.spelled);
  }
  if (option.id == kHelpId) {
    out.help = true;
  } else {
    out.options.push_back(std::move(given));
  }
  return {};
}

}  // namespace

bool ParsedArgs::Has(int id) const {
  return Last(id) != nullptr;
}

const GivenOption* ParsedArgs::Last(int id) const {
  // Searching from the back finds the last one given. The pointer refers into `options` and must
  // not be kept across a change to that vector.
  const auto found = std::find_if(options.rbegin(), options.rend(),
                                  [id](const GivenOption& o) { return o.id == id; });
  return found != options.rend() ? &*found : nullptr;
}

std::vector<std::string> ParsedArgs::All(int id) const {
  std::vector<std::string> values;
  for (const GivenOption& option : options) {
    if (option.id == id) values.push_back(option.value);
  }
  return values;
}

ParseOutcome ParseArguments(const CommandTable& table, Args args) {
  ParseOutcome outcome;
  ParsedArgs& out = outcome.args;
  bool options_ended = false;
  // Once the help is asked for, later arguments are not read, so mistakes after it go unreported.
  // A mistake before it still wins: "--fast --help" reports the unknown option.
  for (std::size_t at = 0; at < args.size() && !out.help; ++at) {
    const std::string& arg = args[at];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out.operands.push_back(arg);
      // With "decode --help" given to the tool itself, "decode" ends the options and "--help" is
      // kept as an operand for the command to read.
      if (table.first_operand_ends_options) options_ended = true;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // For "--jobs=2" the "=" is at 6, so four characters from 2 give "jobs". Without "=",
      // `equals` is npos, and substr cuts the huge count down to the rest of the text.
      const std::string_view name = std::string_view(arg).substr(2, equals - 2);
      const OptionRow* option = FindLong(table, name);
      if (option == nullptr) {
        outcome.error = "unknown option " + Quoted(arg.substr(0, equals));
        return outcome;
      }
      std::optional<std::string_view> inline_value;
      if (equals != std::string::npos) inline_value = std::string_view(arg).substr(equals + 1);
      outcome.error = Take(*option, "--" + std::string(name), inline_value, args, at, out);
      if (!outcome.error.empty()) return outcome;
      continue;
    }
    // Short options, several flags in one argument; one that takes a value
    // takes the rest of the argument, or the next one.
    for (std::size_t letter = 1; letter < arg.size(); ++letter) {
      const OptionRow* option = FindShort(table, arg[letter]);
      if (option == nullptr) {
        outcome.error = "unknown option " + Quoted(std::string("-") + arg[letter]);
        return outcome;
      }
      // Left unset when the letter is the last one, which makes Take use the next argument. In
      // "-qj2", q is a flag and j gets "2".
      std::optional<std::string_view> attached;
      if (!option->value.empty() && letter + 1 < arg.size()) {
        attached = std::string_view(arg).substr(letter + 1);
      }
      outcome.error = Take(*option, std::string("-") + arg[letter], attached, args, at, out);
      if (!outcome.error.empty()) return outcome;
      // The rest of the argument was the value; going on would read its characters as more option
      // letters.
      if (!option->value.empty() || out.help) break;
    }
  }
  return outcome;
}

std::string HelpText(const CommandTable& table) {
  std::vector<const OptionRow*> options;
  for (const OptionRow& option : table.options) options.push_back(&option);
  options.push_back(&kHelpOption);
  std::size_t width = 0;
  for (const OptionRow* option : options) width = std::max(width, Forms(*option).size());
  // Two spaces before the entry and two after the widest one. If that is "-o, --output DIR", 16
  // characters, the help texts start after 20.
  const std::string indent(2 + width + 2, ' ');

  std::string text(table.usage);
  text += "\n";
  if (!table.about.empty()) text += std::string(table.about) + "\n";
  text += "Options:\n";
  for (const OptionRow* option : options) {
    std::string entry = "  " + Forms(*option);
    // This only pads and never cuts, since no entry is wider than the widest one.
    entry.resize(indent.size(), ' ');
    std::string_view help = option->help;
    // `first` makes the loop run once for an option with no help text, so its name is still
    // listed. A newline at the very end adds no blank line.
    for (bool first = true; first || !help.empty(); first = false) {
      const std::size_t end = std::min(help.find('\n'), help.size());
      text += (first ? entry : indent) + std::string(help.substr(0, end)) + "\n";
      help.remove_prefix(std::min(end + 1, help.size()));
    }
  }
  if (!table.closing.empty()) text += "\n" + std::string(table.closing);
  return text;
}

int UsageError(const CommandTable& table, std::string_view message) {
  const std::string name =
      table.name.empty() ? "spinvert-cli" : "spinvert-cli " + std::string(table.name);
  // The message is a view that need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "%s: %.*s\nRun '%s --help' for usage.\n", name.c_str(),
               static_cast<int>(message.size()), message.data(), name.c_str());
  return 2;
}

std::optional<int> ParseOrFinish(const CommandTable& table, Args args, ParsedArgs& parsed) {
  ParseOutcome outcome = ParseArguments(table, args);
  // On a usage error `parsed` is left as the caller had it.
  if (!outcome.error.empty()) return UsageError(table, outcome.error);
  parsed = std::move(outcome.args);
  if (parsed.help) {
    const std::string help = HelpText(table);
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  return std::nullopt;
}

bool IsNotEmpty(std::string_view value) {
  return !value.empty();
}

}  // namespace spinvert::cli
