// The inputs of info and decode turned into songs: files as given, folders
// walked (FindSongs), playlists read, and lists of songs from standard input
// ("-") or a file (--from).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace spinvert::cli {

struct InputSong {
  std::string path;
  // For songs found in a folder input: their folder under it ("" directly
  // in it); empty for every other song.
  std::string relative_folder;
  // Named by a list ("-", --from) or a playlist rather than an argument or
  // a folder walk; --keep-tree places these by KeepListedTree.
  bool listed = false;
  // Found by walking a folder input; with --base, KeepListedTree places
  // these under the base folder too.
  bool in_folder = false;
  // Whether the path itself is a link, when the gathering looked (an
  // argument or a listed song); unknown for songs of a folder walk.
  std::optional<bool> link{};
};

// An input that gave no song, ready to print: "<path>: <reason>".
struct InputProblem {
  std::string path;
  std::string reason;
  bool warning = false;  // a link loop skipped: nothing was missed
};

struct GatheredInputs {
  std::vector<InputSong> songs;
  std::vector<InputProblem> problems;
};

enum class InputKind {
  kAnyFile,         // info: every file is analysed, whatever its name
  kSongOrPlaylist,  // decode: songs by extension, playlists expanded
};

// Gathers `inputs` in order. "-" reads a list of songs from `standard_input`
// (at most once); `list_files` (--from) are read first, each the same way.
// A list holds one path per line with the playlist rules (comments,
// byte-order mark, "N,path" lines); relative paths are taken against the
// current folder.
GatheredInputs GatherInputs(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& list_files, InputKind kind,
                            std::FILE* standard_input = stdin);

}  // namespace spinvert::cli
