// Texts the subcommands share: paths and tags for a terminal, and why a
// file could not be analysed.
#pragma once

#include <string>

#include "analysis/mpeg_audio.h"

namespace spinvert::cli {

// A path (or any name) for the terminal: well-formed UTF-8 with each byte
// that is not UTF-8 shown as U+FFFD and control characters escaped ("\n",
// "\x1B"), so a name can neither break a line nor send an escape sequence.
std::string DisplayPath(const std::string& path);

// The tag lines of `analyser`'s record, texts converted from ISO-8859-1,
// zero bytes dropped and control characters escaped.
std::string TagSummary(const TMPEGAudio& analyser);

// Why the file at `path` gives no valid stream: missing, a folder, not
// readable (with the system's reason), too short, or no MPEG audio frames.
std::string AnalysisFailureReason(const AudioFileInfo& info);

}  // namespace spinvert::cli
