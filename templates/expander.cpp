#include "templates/expander.h"

namespace spinvert {

// The expansion with a choice of stand-ins lives beside the keyword table
// (macro_table.cpp), whose tag keywords read the choice.
std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser) {
  return ExpandTemplate(templ, analyser, MissingTagValue::kStandIn);
}

}  // namespace spinvert
