/*
 * Lists the songs beneath a folder by a depth-first walk, and supplies the name order the walk
 * sorts by. FindSongs identifies the starting folder and passes its device and inode pair to a
 * Walker, which fills the SongFolder that FindSongs returns. In each folder the walk settles what
 * unknown entries name, sorts, and only then adds songs and descends, so no sort over the whole
 * tree is needed. A folder that cannot be identified or listed becomes a problem entry, and the
 * walk goes on with its siblings.
 */
#include "analysis/song_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "analysis/playlist.h"
#include "platform/platform.h"

namespace spinvert {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

using FolderId = std::pair<std::uint64_t, std::uint64_t>;

struct Entry {
  std::string name;
  bool folder = false;
  bool resolve = false;  // a link or an entry of unknown type
};

// Holds a reference to the result, so the SongFolder must outlive the walker.
class Walker {
 public:
  Walker(SongFolder& out, std::stop_token stop) : out_(out), stop_(std::move(stop)) {}

  void Walk(const std::string& path, const std::string& relative, FolderId id) {
    if (Stopped()) return;
    visited_.insert(id);
    walking_.insert(id);
    int error = 0;
    const std::optional<std::vector<platform::ListedEntry>> listed =
        platform::ListFolder(path, &error);
    if (!listed) {
      out_.problems.push_back({path, "cannot be read: " + platform::SystemErrorText(error)});
      walking_.erase(id);
      return;
    }
    using Kind = platform::ListedEntry::Kind;
    std::vector<Entry> entries;
    for (const platform::ListedEntry& item : *listed) {
      const std::string& name = item.name;
      if (name[0] == '.') continue;  // hidden
      if (item.kind == Kind::kFolder) {
        entries.push_back({name, true, false});
      } else if (item.kind == Kind::kFile) {
        if (IsSupportedSongPath(name)) entries.push_back({name, false, false});
      } else if (item.kind == Kind::kUnknown) {
        // The extension cannot decide yet: a link named "Albums" may lead to a folder.
        entries.push_back({name, false, true});  // what it names decides
      }
    }
    // Returning here leaves `id` in walking_, which no longer matters: a stop stays set, so the
    // calling loops return too.
    if (Stopped()) return;

    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (Entry& entry : entries) {
      if (Stopped()) return;
      if (entry.resolve) {
        const std::optional<platform::FileIdentity> facts =
            platform::IdentifyFile(platform::JoinPath(path, entry.name));
        // An entry that cannot be identified here, unlike a folder that fails below, is dropped
        // without a problem entry.
        if (!facts) continue;
        entry.folder = facts->IsFolder();
        if (!entry.folder && !(facts->IsRegular() && IsSupportedSongPath(entry.name))) continue;
      }
      kept.push_back(std::move(entry));
    }
    std::sort(kept.begin(), kept.end(),
              [](const Entry& a, const Entry& b) { return NaturalCompare(a.name, b.name) < 0; });

    for (const Entry& entry : kept) {
      if (Stopped()) return;
      std::string child = platform::JoinPath(path, entry.name);
      if (!entry.folder) {
        out_.songs.push_back({std::move(child), relative});
        continue;
      }
      int error = 0;
      const std::optional<platform::FileIdentity> facts = platform::IdentifyFile(child, &error);
      if (!facts) {
        out_.problems.push_back({child, "cannot be read: " + platform::SystemErrorText(error)});
        continue;
      }
      const FolderId child_id{facts->device, facts->inode};
      // Tested before visited_, which also holds each folder in walking_; the other way round,
      // loops would be skipped unreported.
      if (walking_.count(child_id) != 0) {
        out_.problems.push_back({child, "a link back to a folder above it, skipped", true});
        continue;
      }
      if (visited_.count(child_id) != 0) continue;  // listed already, through another link
      Walk(child, relative.empty() ? entry.name : platform::JoinPath(relative, entry.name),
           child_id);
    }
    walking_.erase(id);
  }

  bool Stopped() {
    if (!out_.stopped && stop_.stop_requested()) out_.stopped = true;
    return out_.stopped;
  }

 private:
  SongFolder& out_;
  std::stop_token stop_;
  // Folders entered so far; ids stay for the whole walk.
  std::set<FolderId> visited_;
  // Folders on the current recursion path only.
  std::set<FolderId> walking_;
};

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the values of the digit runs: leading zeros do not count,
      // then the longer run is the larger, then the digits decide.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t end_a = i;
      std::size_t end_b = j;
      while (end_a < a.size() && IsDigit(a[end_a])) ++end_a;
      while (end_b < b.size() && IsDigit(b[end_b])) ++end_b;
      // Comparing lengths avoids converting to integers, so long runs cannot overflow: "2" against
      // "10" is 1 digit against 2, giving -1. "007" and "7" both leave "7" and tie.
      if (end_a - i != end_b - j) return end_a - i < end_b - j ? -1 : 1;
      if (const int c = a.substr(i, end_a - i).compare(b.substr(j, end_b - j)); c != 0) return c;
      i = end_a;
      j = end_b;
      continue;
    }
    const char x = Lower(a[i]);
    const char y = Lower(b[j]);
    // Unsigned, so that UTF-8 bytes from 0x80 up sort after ASCII whether or not char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Reached by names that tie so far, such as "a01" and "a1"; the bytes put "a01" first. Only
  // identical names give 0, so the sorted order does not depend on the listing order.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

SongFolder FindSongs(const std::string& folder, std::stop_token stop) {
  SongFolder out;
  int error = 0;
  const std::optional<platform::FileIdentity> facts = platform::IdentifyFile(folder, &error);
  if (!facts) {
    out.problems.push_back({folder, "cannot be read: " + platform::SystemErrorText(error)});
    return out;
  }
  // Passing the starting folder's identity lets a link back to it be recognised as a loop.
  Walker(out, std::move(stop)).Walk(folder, "", {facts->device, facts->inode});
  return out;
}

}  // namespace spinvert
