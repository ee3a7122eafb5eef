// The subcommands of spinvert-cli. Each takes the arguments after its name
// and returns the process exit status (0 success, 1 failure, 2 bad usage);
// each reads them with the option parser (cli/options.h) by its own table.
#pragma once

#include <span>
#include <string_view>

#include "cli/options.h"

namespace spinvert::cli {

int RunInfo(Args args);
int RunTag(Args args);
int RunGenres(Args args);
int RunDecode(Args args);
int RunPlay(Args args);

// The tables the commands read their arguments by.
extern const CommandTable kInfoSpec;
extern const CommandTable kTagSpec;
extern const CommandTable kGenresSpec;
extern const CommandTable kDecodeSpec;
extern const CommandTable kPlaySpec;

struct Command {
  const CommandTable* table;
  int (*run)(Args args);
};

// Every command, in the order the tool's help lists them.
std::span<const Command> Commands();

// The table of the tool itself: -h, --help and --version before a command.
const CommandTable& ToolSpec();

// The whole tool: `args` are the program's arguments after its name.
// `version` is what --version prints after "spinvert-cli ".
int RunTool(Args args, std::string_view version);

// Installs the non-interactive analysis answers: a failed scan is reported
// on stderr and ignored.
void InstallCliAnalyserHooks();

}  // namespace spinvert::cli
