// Texts the subcommands share: paths and tags for a terminal, and why a
// file could not be analysed.
#pragma once

#include <string>

#include "analysis/mpeg_audio.h"

namespace spinvert::cli {

// A path for the terminal: as it is when valid UTF-8, else read as Latin-1.
std::string DisplayPath(const std::string& path);

// The tag lines of `analyser`'s record, texts converted from ISO-8859-1.
std::string TagSummary(const TMPEGAudio& analyser);

// Why the file at `path` gives no valid stream: missing, a folder, not
// readable (with the system's reason), too short, or no MPEG audio frames.
std::string AnalysisFailureReason(const AudioFileInfo& info);

}  // namespace spinvert::cli
