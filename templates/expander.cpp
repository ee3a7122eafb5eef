#include "templates/expander.h"

#include "templates/macros.h"

namespace spinvert {

std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser) {
  if (templ.empty()) return {};
  return Macros().Expand(templ, analyser, 0);
}

}  // namespace spinvert
