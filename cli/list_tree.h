// --keep-tree for songs named by a list ("-", --from) or a playlist: each
// keeps its folder relative to a base folder, the deepest folder common to
// all of them unless --base names one. A --base folder places the songs of
// folder inputs the same way.
//
// Paths are compared by name: made absolute against the current folder,
// with "." and ".." resolved as written (links are not followed). The folder
// a song gets is always below the output folder: it never holds "..", and a
// song outside the base folder is refused, not written elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/inputs.h"

namespace spinvert::cli {

// The deepest folder holding all of `folders` (absolute paths): "/" when
// they share only the root, "" when there are none.
std::string CommonFolder(const std::vector<std::string>& folders);

// `folder` relative to `base` ("" when it is `base`, "A/B" below it), both
// absolute; nullopt when `folder` is not `base` or beneath it.
std::optional<std::string> FolderUnderBase(std::string_view folder, std::string_view base);

// Gives each listed song of `gathered` its folder under `base` (relative to
// the current folder; "" for the listed songs' common folder), and, when
// `base` is given, each song found in a folder input too. A song placed
// this way outside `base` moves to the problems. Without `base`, songs from
// folder inputs keep their folder below the input (a re-run finds them
// where the last one wrote them); songs named alone are never placed.
void KeepListedTree(GatheredInputs& gathered, const std::string& base);

}  // namespace spinvert::cli
