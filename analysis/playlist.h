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
// are resolved against the playlist's folder and tidied lexically
// ("lists/../a.mp3" gives "a.mp3"; links are not followed).
//
// Reading a file also understands entries written elsewhere, when the entry
// as written names no file: "file://" addresses with percent escapes, and
// Windows paths ("..\music\x.mp3", "D:\Music\x.mp3", the drive ignored)
// tried as they stand from the root and then from the playlist's folder
// with leading folders dropped. An address of another kind ("http://...")
// and a Windows path that names no file here are kept as written. The reader streams the file,
// refuses what is not a regular file, and stops at kMaxPlaylistBytes.
//
//   std::vector<std::string> songs;
//   if (int error = ReadPlaylist("/music/list.m3u", songs); error != 0) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"

namespace spinvert {

// The entries of a playlist text, in order, relative ones joined to `folder`
// (left relative when `folder` is empty). Lines that are not valid UTF-8
// keep their bytes.
std::vector<std::string> ParsePlaylist(std::string_view text, std::string_view folder);

// Limits of ReadPlaylist: larger files, longer lines (other than "#" lines)
// and more entry text than this are refused rather than read.
inline constexpr std::int64_t kMaxPlaylistBytes = std::int64_t{16} << 20;
inline constexpr std::size_t kMaxPlaylistLineBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxPlaylistEntryBytes = std::size_t{64} << 20;

// ReadPlaylist's own failure codes; any other failure's code is the system's.
enum PlaylistError : int {
  kPlaylistNotAFile = -1001,       // a FIFO, device or socket
  kPlaylistTooLarge = -1002,       // more than kMaxPlaylistBytes
  kPlaylistLineTooLong = -1003,    // a line past kMaxPlaylistLineBytes
  kPlaylistTooManyEntries = -1004  // entries past kMaxPlaylistEntryBytes
};

// Reads the playlist at `path` into `entries` (replacing them). A failure's
// code is a PlaylistError or the system's error code of the failed open or
// read, its text names the playlist and the reason; on failure `entries` is
// empty. A line that is not valid UTF-8 is taken as
// the Windows 8-bit code page (Latin-1) when the file it names exists only
// under that reading; otherwise its bytes are the name.
platform::Status ReadPlaylist(const std::string& path, std::vector<std::string>& entries);

// The reason for a failure code of ReadPlaylist: the system's description
// of an error code, or the reader's own for a PlaylistError.
std::string PlaylistErrorText(int error);

// True when an entry is empty or only blanks and tabs: it names no file.
bool IsBlankEntry(std::string_view entry);

// True when `path` is an address such as "http://host/x.mp3" rather than a
// file: a scheme (an ASCII letter, then letters, digits, "+", "-" or ".")
// before "://". A playlist keeps such an entry as written, and the song list
// refuses it.
bool HasAddressScheme(std::string_view path);

// True when `path` names a song the program takes: it ends in ".mp3",
// ".mp2" or ".mp1", in any ASCII case.
bool IsSupportedSongPath(std::string_view path);

// True when `path` ends in ".m3u", in any ASCII case.
bool IsPlaylistPath(std::string_view path);

// The WAV file name for a song: its file-name part (after the platform's
// last separator) with the extension replaced by ".wav" ("Song.mp3" gives
// "Song.wav"; a name without extension gets ".wav" appended).
std::string WavNameFor(std::string_view source_path);

// True when `path` names a file in which the analyser finds a confirmed
// frame pair (searching the first kSongCheckBytes), the quick test of
// whether decoding it can write a WAV file. Calls no error callback and no
// message pump.
bool LooksLikeMpegAudio(const std::string& path);
inline constexpr std::int64_t kSongCheckBytes = std::int64_t{16} << 20;

// Hands out output file names that do not collide within one export:
// "Name.wav", then "Name (2).wav", "Name (3).wav", ... (the lowest number
// not yet handed out). Names are compared as the system's file systems
// compare them (platform::NameClashKey: without regard to ASCII case, and
// on Windows to any case), so the files stay apart where case is ignored.
class UniqueNames {
 public:
  std::string Claim(std::string_view name);

  // The name Claim would give now, without taking it.
  std::string Peek(std::string_view name) const;

  // The WAV name for the song at `source_path` (WavNameFor). A song that
  // passes LooksLikeMpegAudio claims it; any other fails before its file is
  // written, so it gets the name it would have now and leaves it free: a
  // missing "Short.mp3" does not make the real one "Short (2).wav".
  std::string ClaimFor(const std::string& source_path);

 private:
  std::string Numbered(std::string_view name, std::size_t dot, int number) const;
  int FirstFreeNumber(std::string_view name, std::size_t dot, const std::string& key) const;

  std::set<std::string> taken_;  // lower-cased
  // Per lower-cased "stem|extension": every number below this one is taken,
  // so a search for a free number starts here, not at 2.
  std::unordered_map<std::string, int> next_number_;
};

}  // namespace spinvert
