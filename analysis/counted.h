// Counts with their nouns, the one plural rule both front ends use in the
// texts they show: "1 song", "2 songs", "0 songs".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert {

// `count` and `one` when it is 1, else `many`: Counted(3, "file", "files")
// gives "3 files". The nouns may be longer phrases ("song was", "songs were").
std::string Counted(std::uint64_t count, std::string_view one, std::string_view many);

}  // namespace spinvert
