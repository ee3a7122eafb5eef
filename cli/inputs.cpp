/*
 * Turns command-line inputs and song lists into one ordered result of songs and problems.
 * GatherInputs feeds a single Gatherer, first with the list files and then with the arguments. Its
 * Add sorts a path into folder, song or playlist, and playlist entries come back through Add with
 * the name of their source. Failures are collected as problems, so one bad input does not stop the
 * rest.
 */
#include "cli/inputs.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "analysis/playlist.h"
#include "analysis/song_folder.h"
#include "platform/platform.h"

namespace spinvert::cli {

namespace {

// Reads a song list from `stream` into `entries`; returns 0, a
// PlaylistError or the system's error code.
int ReadSongList(std::FILE* stream, std::vector<std::string>& entries) {
  std::string text;
  char buffer[64 * 1024];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    text.append(buffer, count);
    // Checked after each block, so an endless stream is given up at most one buffer past the
    // limit. A text of exactly kMaxPlaylistBytes is accepted.
    if (static_cast<std::int64_t>(text.size()) > kMaxPlaylistBytes) return kPlaylistTooLarge;
  }
  // fread returns 0 both at the end and on an error. EIO stands in when errno is 0, as returning 0
  // would report success.
  if (std::ferror(stream)) return errno != 0 ? errno : EIO;
  entries = ParsePlaylist(text, "");
  return 0;
}

class Gatherer {
 public:
  explicit Gatherer(InputKind kind) : kind_(kind) {}

  // `listed_in` names the list or playlist an entry came from, "" for an argument.
  void Add(const std::string& input, const std::string& listed_in) {
    std::error_code error;
    // The path's own status first: one call tells a plain file or folder,
    // and whether a song is a link, which its tag-save check needs.
    const std::filesystem::file_status own = std::filesystem::symlink_status(input, error);
    const bool link = std::filesystem::is_symlink(own);
    // A link is followed to see whether it leads to a folder, which is then walked; for anything
    // else the status already read is enough.
    if (link ? std::filesystem::is_directory(input, error) : std::filesystem::is_directory(own)) {
      const std::size_t songs_before = out.songs.size();
      SongFolder found = FindSongs(input);
      for (FoundSong& song : found.songs) {
        // The two flags are `listed` and `in_folder`; `link` stays unset, as the walk does not
        // report it here.
        out.songs.push_back({std::move(song.path), std::move(song.relative_folder), false, true});
      }
      for (FolderProblem& problem : found.problems) {
        out.problems.push_back({std::move(problem.path), std::move(problem.reason), problem.loop});
      }
      // A folder that gives nothing is a mistake worth saying, not an empty success.
      if (out.songs.size() == songs_before) {
        out.problems.push_back({input, "no songs (.mp3, .mp2, .mp1) in this folder"});
      }
      return;
    }
    // With kAnyFile even a missing path becomes a song, and its failure shows up in the analysis.
    if (kind_ == InputKind::kAnyFile || IsSupportedSongPath(input)) {
      out.songs.push_back(
          {input, "", !listed_in.empty(), false, error ? std::nullopt : std::optional(link)});
      return;
    }
    // Only an argument may be expanded as a playlist. A playlist named inside a list is reported
    // instead, so playlists cannot include each other or themselves without end.
    if (listed_in.empty() && IsPlaylistPath(input)) {
      std::vector<std::string> entries;
      if (const platform::Status read = ReadPlaylist(input, entries); !read.ok()) {
        out.problems.push_back(
            {input, "cannot read the playlist: " + PlaylistErrorText(read.code())});
        return;
      }
      AddEntries(entries, input);
      return;
    }
    if (!listed_in.empty()) {
      out.problems.push_back({input, "not a song (.mp3, .mp2, .mp1), listed in " + listed_in});
    } else {
      out.problems.push_back({input, "not a song (.mp3, .mp2, .mp1) or a playlist (.m3u)"});
    }
  }

  void AddList(std::FILE* stream, const std::string& name) {
    std::vector<std::string> entries;
    // A list that fails part way gives one problem and none of its songs.
    if (const int code = ReadSongList(stream, entries); code != 0) {
      out.problems.push_back({name, "cannot read the list of songs: " + PlaylistErrorText(code)});
      return;
    }
    AddEntries(entries, name);
  }

  GatheredInputs out;

 private:
  void AddEntries(const std::vector<std::string>& entries, const std::string& listed_in) {
    for (const std::string& entry : entries) {
      if (IsBlankEntry(entry)) continue;  // a blank line asks for nothing
      Add(entry, listed_in);
    }
  }

  const InputKind kind_;
};

}  // namespace

GatheredInputs GatherInputs(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& list_files, InputKind kind,
                            std::FILE* standard_input) {
  Gatherer gatherer(kind);
  for (const std::string& list : list_files) {
    std::FILE* stream = std::fopen(list.c_str(), "rb");
    if (stream == nullptr) {
      gatherer.out.problems.push_back(
          {list, "cannot read the list of songs: " + platform::SystemErrorText(errno)});
      continue;
    }
    gatherer.AddList(stream, list);
    std::fclose(stream);
  }
  bool read_standard_input = false;
  for (const std::string& input : inputs) {
    if (input == "-") {
      // The stream is used up after one reading, so a repeated "-" is passed over without a
      // problem.
      if (!read_standard_input) gatherer.AddList(standard_input, "standard input");
      read_standard_input = true;
      continue;
    }
    gatherer.Add(input, "");
  }
  // A member is not moved on return by itself; without std::move both vectors would be copied.
  return std::move(gatherer.out);
}

}  // namespace spinvert::cli
