#include "templates/expander.h"

namespace spinvert {

std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* /*analyser*/) {
  return std::string(templ);
}

}  // namespace spinvert
