// Song folders: the songs beneath a folder, in the order a person reads
// them.
//
// FindSongs walks a folder tree and lists every file whose name ends in
// ".mp3", ".mp2" or ".mp1" (any ASCII case). Within each folder, files and
// subfolders are taken in natural order ("Track 2" before "Track 10"), a
// subfolder's songs where the subfolder sorts. Names starting with "." are
// hidden and skipped (the folder given is walked even when it is hidden).
// Links are followed; a link back to a folder that is being walked (a loop)
// and a folder that cannot be read are reported once each and skipped, so
// the walk always ends. A folder reached twice through links is listed once.
// A walk given a stop token ends soon after a stop is requested (before the
// next folder entry it looks at); what it found until then stays, in order.
//
//   SongFolder found = FindSongs("/music");
//   for (const FoundSong& song : found.songs) Decode(song.path, song.relative_folder);
//   for (const FolderProblem& problem : found.problems) Report(problem.path, problem.reason);
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace spinvert {

struct FoundSong {
  std::string path;             // the folder given joined with the relative path
  std::string relative_folder;  // folder under the one given, "" for songs directly in it
};

// A folder the walk skipped, and why.
struct FolderProblem {
  std::string path;
  std::string reason;
  bool loop = false;  // a link back to a folder above: no song is missed
};

struct SongFolder {
  std::vector<FoundSong> songs;
  std::vector<FolderProblem> problems;  // one per folder skipped
  bool stopped = false;                 // ended by a stop request, before the end
};

// The songs beneath `folder` (see above); `stop` ends the walk early.
SongFolder FindSongs(const std::string& folder, std::stop_token stop = {});

// Natural order of two names: runs of digits compare by their value, other
// characters without regard to ASCII case; ties are broken by the bytes.
// Negative, zero or positive as a is before, equal to or after b.
int NaturalCompare(std::string_view a, std::string_view b);

}  // namespace spinvert
