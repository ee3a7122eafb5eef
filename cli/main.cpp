// spinvert-cli: batch export, file information and tag editing from the
// command line, over the same core as the window.
#include <string>
#include <vector>

#include "audio/pending_wav_tags.h"
#include "cli/commands.h"
#include "platform/console.h"

#ifndef SPINVERT_VERSION
#define SPINVERT_VERSION "0"
#endif

int main(int argc, char** argv) {
  spinvert::platform::UseUtf8Console();
  std::vector<std::string> args = spinvert::platform::Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  // A tag read left running by a Stop must not meet the static destructors.
  return spinvert::audio::EndProgram(spinvert::cli::RunTool(args, SPINVERT_VERSION));
}
