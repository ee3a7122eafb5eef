// The entry point for expanding a template against an analysed file through
// the shared keyword table (see templates/macros.h for the item language).
#pragma once

#include <string>
#include <string_view>

namespace spinvert {

class TMPEGAudio;

// Expands `templ` against `analyser` (may be null) with no caller context,
// so context keywords stay as written. An empty template gives empty text.
std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser);

}  // namespace spinvert
