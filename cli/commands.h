// The subcommands of spinvert-cli. Each takes the arguments after its name
// and returns the process exit status (0 success, 1 failure, 2 bad usage).
#pragma once

#include <span>
#include <string>

namespace spinvert::cli {

using Args = std::span<const std::string>;

int RunInfo(Args args);
int RunTag(Args args);
int RunGenres(Args args);
int RunDecode(Args args);
int RunPlay(Args args);

// Installs the non-interactive analysis answers: a failed scan is reported
// on stderr and ignored.
void InstallCliAnalyserHooks();

}  // namespace spinvert::cli
