/*
 * Places songs in output folders by treating paths as lists of names. KeepListedTree works out the
 * parent folder of each listed song, settles on one root, and asks FolderUnderBase for what
 * remains of each folder below it. The lists drop the leading slash, so a comparison holds only
 * between paths that were both made absolute first.
 */
#include "cli/list_tree.h"

#include <filesystem>
#include <system_error>

namespace spinvert::cli {

namespace {

// The names in `path` after "." and ".." are resolved by name; ".." stays
// only at the start of a relative path.
std::vector<std::string> Components(std::string_view path) {
  const std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty pieces, such as the one before a leading slash, are skipped: "/a/b" gives "a" and "b". A
  // last name without a slash ends at size(), so start becomes size() + 1 and the loop ends.
  while (start <= normal.size()) {
    std::size_t slash = normal.find('/', start);
    if (slash == std::string::npos) slash = normal.size();
    if (slash > start) parts.push_back(normal.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += '/';
    text += parts[i];
  }
  return text;
}

// `path` absolute and in its normal form.
std::string AbsoluteNormal(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When the absolute form cannot be found, the path is used as given, so the result can then
  // still be relative.
  if (error) absolute = path;
  return absolute.lexically_normal().generic_string();
}

}  // namespace

std::string CommonFolder(const std::vector<std::string>& folders) {
  if (folders.empty()) return "";
  std::vector<std::string> common = Components(folders.front());
  for (std::size_t i = 1; i < folders.size() && !common.empty(); ++i) {
    const std::vector<std::string> parts = Components(folders[i]);
    std::size_t shared = 0;
    // Whole names are compared, not characters: "/m/a/x" and "/m/a/y" share two names and give
    // "/m/a", while "/m/ab" and "/m/a" share only "/m".
    while (shared < common.size() && shared < parts.size() && common[shared] == parts[shared]) {
      ++shared;
    }
    common.resize(shared);
  }
  return "/" + Joined(common, 0, common.size());
}

std::optional<std::string> FolderUnderBase(std::string_view folder, std::string_view base) {
  const std::vector<std::string> parts = Components(folder);
  const std::vector<std::string> base_parts = Components(base);
  if (parts.size() < base_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (parts[i] != base_parts[i]) return std::nullopt;
  }
  // Only a relative path keeps "..": it would climb out of the output folder.
  for (std::size_t i = base_parts.size(); i < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
  }
  // When both lists are equal the range is empty, which gives "" for the base folder itself.
  return Joined(parts, base_parts.size(), parts.size());
}

void KeepListedTree(GatheredInputs& gathered, const std::string& base) {
  std::vector<std::string> folders;  // of the listed songs, in order
  for (const InputSong& song : gathered.songs) {
    if (song.listed) {
      folders.push_back(std::filesystem::path(AbsoluteNormal(song.path)).parent_path().string());
    }
  }
  if (folders.empty() && base.empty()) return;
  const std::string root = base.empty() ? CommonFolder(folders) : AbsoluteNormal(base);
  std::vector<InputSong> kept;
  std::size_t listed = 0;
  for (InputSong& song : gathered.songs) {
    // Without --base a folder input's songs keep their folders below it.
    const bool placed = song.listed || (song.in_folder && !base.empty());
    if (!placed) {
      kept.push_back(std::move(song));
      continue;
    }
    // `folders` has entries for listed songs only, in song order, so `listed` must move on once
    // for each of them. It does, because a listed song always counts as placed and never takes the
    // `continue` above.
    const std::string folder =
        song.listed ? folders[listed++]
                    : std::filesystem::path(AbsoluteNormal(song.path)).parent_path().string();
    if (std::optional<std::string> below = FolderUnderBase(folder, root)) {
      song.relative_folder = std::move(*below);
      kept.push_back(std::move(song));
    } else {
      // The song is moved only in the branch above, so its path is still there to report here.
      gathered.problems.push_back({song.path, "outside the --base folder " + base});
    }
  }
  gathered.songs = std::move(kept);
}

}  // namespace spinvert::cli
