// The template expander: turns a template with "%" items into text about an
// analysed file.
#pragma once

#include <string>
#include <string_view>

namespace spinvert {

class TMPEGAudio;

// Expands `templ` against `analyser`. An empty template gives empty text;
// the item language is expanded by the keyword table.
std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser);

}  // namespace spinvert
