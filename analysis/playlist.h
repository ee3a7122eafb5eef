// Song paths: reading Winamp playlists (.m3u), the song-file extension rule,
// and the names of exported WAV files.
//
// One reader for the window's playlist import and the command line's
// decode. A playlist is text split into lines at CR, LF or CR LF (a zero
// byte ends it). Lines whose first character is "#" are skipped (also the
// first line, so "#EXTM3U" is), and so is a UTF-8 byte-order mark. A line
// "<whole number>,<path>" gives the path after the comma; any other line is
// the path as it stands (a folder named "Earth, Wind & Fire" stays whole),
// blank lines included: they are entries that name no song. Relative paths
// are resolved against the playlist's folder.
//
//   std::vector<std::string> songs;
//   if (int error = ReadPlaylist("/music/list.m3u", songs); error != 0) ...
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace spinvert {

// The entries of a playlist text, in order, relative ones joined to `folder`
// (left relative when `folder` is empty). Lines that are not valid UTF-8
// keep their bytes.
std::vector<std::string> ParsePlaylist(std::string_view text, std::string_view folder);

// Reads the playlist at `path` into `entries` (replacing them). Returns 0 or
// the system's error code of the failed read. A line that is not valid UTF-8
// is taken as the Windows 8-bit code page (Latin-1) when the file it names
// exists only under that reading; otherwise its bytes are the name.
int ReadPlaylist(const std::string& path, std::vector<std::string>& entries);

// True when an entry is empty or only blanks and tabs: it names no file.
bool IsBlankEntry(std::string_view entry);

// True when `path` names a song the program takes: it ends in ".mp3",
// ".mp2" or ".mp1", in any ASCII case.
bool IsSupportedSongPath(std::string_view path);

// True when `path` ends in ".m3u", in any ASCII case.
bool IsPlaylistPath(std::string_view path);

// The WAV file name for a song: its file-name part (after the platform's
// last separator) with the extension replaced by ".wav" ("Song.mp3" gives
// "Song.wav"; a name without extension gets ".wav" appended).
std::string WavNameFor(std::string_view source_path);

// Hands out output file names that do not collide within one export:
// "Name.wav", then "Name (2).wav", "Name (3).wav", ... Names are compared
// without regard to ASCII case, so the files stay apart on file systems
// that ignore case too.
class UniqueNames {
 public:
  std::string Claim(std::string_view name);

 private:
  std::set<std::string> taken_;  // lower-cased
};

}  // namespace spinvert
