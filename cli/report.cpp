/*
 * Turns a failed analysis into a short reason for the terminal, and sets the analysers' shared
 * callbacks so that a failure is printed to stderr with that reason and answered without a prompt.
 */
#include "cli/report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/commands.h"
#include "platform/platform.h"
#include "templates/expander.h"

namespace spinvert::cli {

std::string AnalysisFailureReason(const AudioFileInfo& info) {
  const std::string& path = info.FileName;
  std::error_code error;
  // The error_code overload does not throw: when the query itself fails it returns false, and the
  // checks below look for the reason.
  if (std::filesystem::is_directory(path, error)) return "is a folder, not a file";
  if (!platform::FileExists(path)) return "no such file";
  platform::File file;
  if (const int code = file.Open(path, platform::File::Mode::kRead); code != 0) {
    return "cannot be opened: " + platform::SystemErrorText(code);
  }
  if (file.Size() <= 5) return "too short to hold MPEG audio";
  return "no MPEG audio stream found";
}

void InstallCliAnalyserHooks() {
  // No one to ask: report the failure and go on (Ignore).
  TMPEGAudio::SetDefaultErrorCallback([](const AudioFileInfo& info) -> std::uint16_t {
    std::fprintf(stderr, "spinvert-cli: %s: %s\n", DisplayPath(info.FileName).c_str(),
                 AnalysisFailureReason(info).c_str());
    return kAnswerIgnore;
  });
  TMPEGAudio::SetPumpMessages({});
  // The analysers' FormattedText comes from the shared keyword table.
  TMPEGAudio::SetFormatter(&ExpandTemplate);
}

}  // namespace spinvert::cli
