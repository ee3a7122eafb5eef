// The lines that describe a song's stream to a person, shared by the song
// information dialog and `spinvert-cli info`.
#pragma once

#include <string>
#include <vector>

#include "analysis/audio_file_info.h"

namespace spinvert {

// Eight lines: size, length, version and layer, bit rate and frequency
// ("VBR, 44100hz" for a variable bit rate), mode, and the three flags.
std::vector<std::string> StreamInfoLines(const AudioFileInfo& info);

}  // namespace spinvert
