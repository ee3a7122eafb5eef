// spinvert-cli: batch export, file information and tag editing from the
// command line, over the same core as the window.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine.h"
#include "cli/commands.h"

#ifndef SPINVERT_VERSION
#define SPINVERT_VERSION "0"
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: spinvert-cli COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info [--json | --format TEMPLATE] FILE|FOLDER|-...\n"
    "                           show stream properties and the ID3v1 tag of songs\n"
    "  info --keywords          list the keywords of --format templates\n"
    "  tag FILE [OPTIONS]       set or delete the ID3v1 tag of a song\n"
    "  genres                   list the ID3v1 genres, code and name\n"
    "  decode -o DIR INPUT...   decode songs, playlists and folders into WAV files\n"
    "  play FILE                play a song on the sound device\n"
    "\n"
    "Run 'spinvert-cli COMMAND --help' for the options of a command.\n"
    "  --help       show this help\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const std::string command = args.front();
  const spinvert::cli::Args rest(args.data() + 1, args.size() - 1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("spinvert-cli " SPINVERT_VERSION);
    return 0;
  }
  spinvert::audio::KeepDecoderTextsOffStderr();
  spinvert::cli::InstallCliAnalyserHooks();
  if (command == "info") return spinvert::cli::RunInfo(rest);
  if (command == "tag") return spinvert::cli::RunTag(rest);
  if (command == "genres") return spinvert::cli::RunGenres(rest);
  if (command == "decode") return spinvert::cli::RunDecode(rest);
  if (command == "play") return spinvert::cli::RunPlay(rest);
  std::fprintf(stderr, "spinvert-cli: unknown command '%s'\n%s", command.c_str(), kUsage.data());
  return 2;
}
