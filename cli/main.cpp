// spinvert-cli: batch export, file information and tag editing from the
// command line, over the same core as the window.
#include <string>
#include <vector>

#include "cli/commands.h"

#ifndef SPINVERT_VERSION
#define SPINVERT_VERSION "0"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return spinvert::cli::RunTool(args, SPINVERT_VERSION);
}
