// spinvert-cli itself: its own options, and the command its first operand
// names.
#include <algorithm>
#include <cstdio>
#include <string>

#include "analysis/text_encoding.h"
#include "audio/engine.h"
#include "cli/commands.h"

namespace spinvert::cli {

namespace {

enum ToolOption { kVersion };

constexpr OptionRow kToolOptions[] = {
    {.id = kVersion, .name = "version", .help = "show the version"},
};

// The order of the rows is the order in which the help lists the commands. A new command needs
// only a row here to be listed and run.
constexpr Command kCommands[] = {
    {&kInfoSpec, &RunInfo},     {&kTagSpec, &RunTag},   {&kGenresSpec, &RunGenres},
    {&kDecodeSpec, &RunDecode}, {&kPlaySpec, &RunPlay},
};

// The list of commands, from each command's summary.
std::string CommandList() {
  std::string list = "Commands:\n";
  for (const Command& command : kCommands) {
    std::string_view lines = command.table->summary;
    while (!lines.empty()) {
      // A summary may hold several lines. The last has no line break, so find gives npos and min
      // turns that into the end of the text.
      const std::size_t end = std::min(lines.find('\n'), lines.size());
      list += "  " + std::string(lines.substr(0, end)) + "\n";
      // Skips the line break too, but no further than the end, since remove_prefix must not exceed
      // the size.
      lines.remove_prefix(std::min(end + 1, lines.size()));
    }
  }
  return list + "\nRun 'spinvert-cli COMMAND --help' for the options of a command.\n";
}

}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}

const CommandTable& ToolSpec() {
  // Static like the table, which refers to this text and is returned by reference.
  static const std::string about = CommandList();
  // Options after the command's name are left to that command, as --dry-run is in "tag --dry-run".
  static const CommandTable table{
      .usage = "Usage: spinvert-cli COMMAND [OPTIONS] [ARGS]\n",
      .about = about,
      .options = kToolOptions,
      .first_operand_ends_options = true,
  };
  return table;
}

int RunTool(Args args, std::string_view version) {
  const CommandTable& tool = ToolSpec();
  if (args.empty()) {
    // Nothing asked: the help, as a usage error.
    const std::string help = HelpText(tool);
    std::fwrite(help.data(), 1, help.size(), stderr);
    return 2;
  }
  ParsedArgs parsed;
  if (std::optional<int> done = ParseOrFinish(tool, args, parsed)) return *done;
  if (parsed.Has(kVersion)) {
    // A string_view need not end in a zero byte, so its length is passed along.
    std::printf("spinvert-cli %.*s\n", static_cast<int>(version.size()), version.data());
    return 0;
  }
  if (parsed.operands.empty()) return UsageError(tool, "no command given");
  const std::string& name = parsed.operands.front();
  if (name == "help") {
    const std::string help = HelpText(tool);
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (command.table->name != name) continue;
    audio::KeepDecoderTextsOffStderr();
    // Must come before the command runs, since the analysers it creates rely on these defaults.
    InstallCliAnalyserHooks();
    return command.run(Args(parsed.operands).subspan(1));
  }
  return UsageError(tool, "unknown command '" + DisplayText(name) + "'");
}

}  // namespace spinvert::cli
