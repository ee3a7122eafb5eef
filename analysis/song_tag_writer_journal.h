// The journal of a tag save made in place, for the song tag writer.
//
// A song that must keep its inode (it has several names, or belongs to
// another user who lets this one write it) is edited in the file itself.
// Before the first byte changes, the bytes about to be overwritten are
// saved to a hidden journal beside the song (".NAME.spinvert-journal"):
// the song's device and inode, its size, and the old bytes of each range
// the edit writes. The journal is written under a temporary name, flushed
// and renamed into place, so it exists only when complete; it is removed
// once the edited song is flushed. A save killed in between leaves the
// journal, and the next open through RestoreFromJournal puts the old bytes
// back and the old size, so the song is the old one again, never a mix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace spinvert::tag_journal {

// A part of the song an in-place edit rewrites.
struct Range {
  std::int64_t offset = 0, length = 0;
  bool operator==(const Range&) const = default;
};

// The journal's name for the song at `song`: hidden, in the same folder
// (".NAME.spinvert-journal"; a name too long for that is cut and given a
// checksum of the whole).
std::string JournalPathFor(const std::string& song);
// True for a name JournalPathFor gives.
bool IsJournalName(std::string_view name);

// The ranges in which `after` differs from `before`, byte for byte from
// the start (stretches closer than a page merged); when the sizes differ,
// the last range runs to the end (in `before`'s length). Empty when they
// are alike; on a failed read, empty with the code in `*error`.
std::vector<Range> DifferingRanges(platform::File& before, platform::File& after, int* error);

// Saves the old bytes of `ranges` of `song` (open) to the journal of
// `path`, through `temp` (a hidden name of this save), flushed and renamed
// into place. 0 or the error code; on failure no journal is left.
int WriteJournal(const std::string& path, const std::string& temp, platform::File& song,
                 const std::vector<Range>& ranges);

// Writes the bytes of `edited` in `ranges` (DifferingRanges of `song` and
// `edited`) into `song`, and gives it `edited`'s size; 0 or the error code.
int WriteRanges(platform::File& song, platform::File& edited, const std::vector<Range>& ranges);

enum class Restored {
  kNothing,   // no journal
  kRestored,  // the song was put back as it was before the killed save
  kStale,     // a journal of another file (the name now names a new one): removed
  kDamaged,   // the journal cannot be read as written; left for the user
  kFailed,    // the old bytes could not be written back; journal kept
};
// Finds the journal of the song at `path` (open for writing, locked) and
// restores the song from it, then removes it. `*error`: the code of a
// failed step.
Restored RestoreFromJournal(const std::string& path, platform::File& song, int* error);

// Removes the journal of `path` and flushes the folder; 0 or the code.
int RemoveJournal(const std::string& path);

}  // namespace spinvert::tag_journal
