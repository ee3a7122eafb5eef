/*
 * Joins the decimal count, one space and the chosen noun, copied in unchanged.
 */
#include "analysis/counted.h"

namespace spinvert {

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

}  // namespace spinvert
