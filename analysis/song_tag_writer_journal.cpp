/*
 * Finds the bytes an edit changes in a song, keeps the old ones on disk while the new ones go in,
 * and puts them back after a save that was cut short. A save passes the result of DifferingRanges
 * first to WriteJournal, then to WriteRanges, and calls RemoveJournal once the song is flushed;
 * any other order loses the way back. RestoreFromJournal runs the reverse path and writes to the
 * song only after ReadHeader has checked the whole journal. The functions share no state in
 * memory: the journal is found again through JournalPathFor alone, so the same song path has to
 * give the same name each time.
 */
#include "analysis/song_tag_writer_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace spinvert::tag_journal {

namespace {

using platform::File;

// Layout, in this machine's byte order (a journal never leaves it):
// magic, device, inode, old size, range count, the ranges (offset,
// length), their old bytes in order, a checksum of everything before it,
// the end magic.
constexpr std::array<char, 8> kMagic = {'S', 'P', 'V', 'J', 'R', 'N', 'L', '1'};
constexpr std::array<char, 8> kEndMagic = {'S', 'P', 'V', 'J', 'E', 'N', 'D', '1'};
// Files are read in pieces of 1 MiB, so memory use does not grow with the size of the song or the
// range.
constexpr std::size_t kChunk = 1 << 20;
// Differences closer than this are journalled and written as one range.
constexpr std::int64_t kMergeGap = 4096;

// FNV-1a, 64 bits: enough to tell a journal damaged on disk.
struct Checksum {
  std::uint64_t value = 14695981039346656037ULL;
  // Bytes may be added in pieces of any size, since only their order counts. WriteJournal sums the
  // parts as it writes them, while ReadHeader sums the finished file in chunks, and both reach the
  // same value.
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ULL;
  }
};

struct Header {
  std::uint64_t device = 0, inode = 0;
  std::int64_t old_size = 0;
  std::vector<Range> ranges;
};

// The width of T becomes part of the file layout, so each value has to be put with the width and
// in the order in which ReadHeader takes it.
template <typename T>
void PutValue(std::vector<char>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
bool TakeValue(const std::vector<char>& in, std::size_t& at, T& value) {
  // `at` must not be past the end of `in`, or the unsigned subtraction would wrap. When too few
  // bytes are left, `at` and `value` stay as they were.
  if (in.size() - at < sizeof value) return false;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

// Copies `length` bytes at `from_at` of `from` to `to` at `to_at`, adding
// them to `sum` when given; 0 or the error code.
int CopyRange(File& from, std::int64_t from_at, File& to, std::int64_t to_at, std::int64_t length,
              Checksum* sum) {
  std::vector<char> buffer(kChunk);
  for (std::int64_t done = 0; done < length;) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), length - done));
    const std::int64_t got = from.ReadAt(from_at + done, buffer.data(), want);
    if (got < 0) return from.error();
    // The caller names bytes that should exist, so a short read means the source ended too early;
    // it is reported as EIO instead of copying a partial range.
    if (got != static_cast<std::int64_t>(want)) return EIO;
    if (sum != nullptr) sum->Add(buffer.data(), want);
    if (const int e = to.WriteAt(to_at + done, buffer.data(), want); e != 0) return e;
    done += static_cast<std::int64_t>(want);
  }
  return 0;
}

// Reads and checks the journal; false when it is not whole.
bool ReadHeader(File& journal, Header& header, std::int64_t& data_at, int* error) {
  const std::int64_t size = journal.Size();
  if (size < 0) {
    *error = journal.error();
    return false;
  }
  // The fixed part is 40 bytes: 8 of magic and four values of 8 bytes. The results of TakeValue
  // below can be ignored because the buffer holds exactly what is taken.
  std::vector<char> head(kMagic.size() + 4 * sizeof(std::uint64_t));
  if (journal.ReadAt(0, head.data(), head.size()) != static_cast<std::int64_t>(head.size()) ||
      !std::equal(kMagic.begin(), kMagic.end(), head.begin())) {
    // `*error` stays 0 here and in the later checks, which RestoreFromJournal turns into kDamaged;
    // only a failed Size() sets a code and leads to kFailed.
    return false;
  }
  std::size_t at = kMagic.size();
  std::uint64_t count = 0;
  TakeValue(head, at, header.device);
  TakeValue(head, at, header.inode);
  TakeValue(head, at, header.old_size);
  TakeValue(head, at, count);
  const std::int64_t fixed = static_cast<std::int64_t>(head.size());
  // A range takes 16 bytes in the list, so a journal of 200 bytes can list 12 at most. This keeps
  // a damaged count from asking for a huge buffer or overflowing the multiplication below.
  if (count > static_cast<std::uint64_t>(size / 16)) return false;
  std::vector<char> list(count * 2 * sizeof(std::int64_t));
  if (journal.ReadAt(fixed, list.data(), list.size()) != static_cast<std::int64_t>(list.size())) {
    return false;
  }
  std::int64_t data = 0;
  at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Range range;
    TakeValue(list, at, range.offset);
    TakeValue(list, at, range.length);
    if (range.offset < 0 || range.length < 0 || range.length > size) return false;
    data += range.length;
    header.ranges.push_back(range);
  }
  data_at = fixed + static_cast<std::int64_t>(list.size());
  // The size has to match exactly, with 16 bytes for the checksum and end magic. One range of 100
  // old bytes gives data_at = 40 + 16 = 56 and a file of 56 + 100 + 16 = 172 bytes.
  if (size != data_at + data + 8 + static_cast<std::int64_t>(kEndMagic.size())) return false;
  // The checksum over everything before it.
  Checksum sum;
  std::vector<char> buffer(kChunk);
  for (std::int64_t done = 0; done < data_at + data;) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), data_at + data - done));
    if (journal.ReadAt(done, buffer.data(), want) != static_cast<std::int64_t>(want)) return false;
    sum.Add(buffer.data(), want);
    done += static_cast<std::int64_t>(want);
  }
  std::vector<char> tail(8 + kEndMagic.size());
  if (journal.ReadAt(data_at + data, tail.data(), tail.size()) !=
      static_cast<std::int64_t>(tail.size())) {
    return false;
  }
  std::uint64_t stored = 0;
  at = 0;
  TakeValue(tail, at, stored);
  return stored == sum.value && std::equal(kEndMagic.begin(), kEndMagic.end(), tail.begin() + 8);
}

}  // namespace

// At least one character must stand between the leading dot and the 17-byte ending, so the
// shortest match has 19 bytes.
bool IsJournalName(std::string_view name) {
  constexpr std::string_view kEnd = ".spinvert-journal";
  return name.size() > kEnd.size() + 1 && name.front() == '.' && name.ends_with(kEnd);
}

std::string JournalPathFor(const std::string& song) {
  std::string name(platform::FileNamePart(song));
  // Names fit in 255 bytes; a long song name is cut and told apart by a
  // checksum of the whole.
  constexpr std::size_t kLongest =
      255 - std::string_view(".-0123456789abcdef.spinvert-journal").size();
  // kLongest is 255 - 35 = 220. A name of 221 bytes becomes 220 bytes, a dash and 16 hex digits,
  // which with the dot and the ending makes exactly 255.
  if (name.size() > kLongest) {
    Checksum sum;
    sum.Add(name.data(), name.size());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum.value));
    name = name.substr(0, kLongest) + "-" + hex;
  }
  return platform::JoinPath(platform::FolderPart(song), "." + name + ".spinvert-journal");
}

std::vector<Range> DifferingRanges(File& before, File& after, int* error) {
  *error = 0;
  const std::int64_t before_size = before.Size(), after_size = after.Size();
  if (before_size < 0 || after_size < 0) {
    *error = before_size < 0 ? before.error() : after.error();
    return {};
  }
  const std::int64_t common = std::min(before_size, after_size);
  std::vector<Range> ranges;
  std::vector<char> one(kChunk), two(kChunk);
  for (std::int64_t at = 0; at < common;) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(one.size()), common - at));
    if (before.ReadAt(at, one.data(), want) != static_cast<std::int64_t>(want) ||
        after.ReadAt(at, two.data(), want) != static_cast<std::int64_t>(want)) {
      *error = EIO;
      return {};
    }
    for (std::size_t i = 0; i < want; ++i) {
      if (one[i] == two[i]) continue;
      const std::int64_t first = at + static_cast<std::int64_t>(i);
      std::size_t last = i;
      while (last + 1 < want && one[last + 1] != two[last + 1]) ++last;
      const std::int64_t end = at + static_cast<std::int64_t>(last) + 1;
      // With differences at bytes 100 and 200, the first range is {100, 1} and the gap is 200 -
      // 101 = 99, so it grows to {100, 101}. A run of differences cut at the end of a chunk is
      // joined here too, as its gap is 0.
      if (!ranges.empty() && first - (ranges.back().offset + ranges.back().length) < kMergeGap) {
        ranges.back().length = end - ranges.back().offset;
      } else {
        ranges.push_back({first, end - first});
      }
      i = last;
    }
    at += static_cast<std::int64_t>(want);
  }
  if (before_size != after_size) {
    // The tail past the shorter of the two, in `before`'s length.
    if (!ranges.empty() && common - (ranges.back().offset + ranges.back().length) < kMergeGap) {
      ranges.back().length = before_size - ranges.back().offset;
    } else {
      // A song growing from 1000 to 1128 bytes gives {1000, 0}: there are no old bytes to save,
      // but WriteRanges needs the entry to know where the new tail starts. Shrinking from 1128 to
      // 1000 gives {1000, 128}.
      ranges.push_back({common, before_size - common});
    }
  }
  return ranges;
}

int WriteJournal(const std::string& path, const std::string& temp, File& song,
                 const std::vector<Range>& ranges) {
  int error = 0;
  // Identity and size come from the open file, not from the path, so they describe the very file
  // whose bytes are saved. The size becomes the old size that a restore returns to.
  const auto identity = platform::IdentifyOpenFile(song, &error);
  if (!identity) return error;
  File journal;
  if (const int e = journal.Create(temp); e != 0) return e;
  // Defined after Create has succeeded, so a failed Create removes nothing under the temporary
  // name.
  const auto fail = [&](int code) {
    journal.Close();
    platform::RemoveFile(temp);
    return code;
  };
  std::vector<char> head(kMagic.begin(), kMagic.end());
  PutValue(head, identity->device);
  PutValue(head, identity->inode);
  PutValue(head, identity->size);
  PutValue(head, static_cast<std::uint64_t>(ranges.size()));
  for (const Range& range : ranges) {
    PutValue(head, range.offset);
    PutValue(head, range.length);
  }
  Checksum sum;
  sum.Add(head.data(), head.size());
  if (const int e = journal.WriteAt(0, head.data(), head.size()); e != 0) return fail(e);
  auto at = static_cast<std::int64_t>(head.size());
  for (const Range& range : ranges) {
    if (const int e = CopyRange(song, range.offset, journal, at, range.length, &sum); e != 0) {
      return fail(e);
    }
    at += range.length;
  }
  std::vector<char> tail;
  PutValue(tail, sum.value);
  tail.insert(tail.end(), kEndMagic.begin(), kEndMagic.end());
  if (const int e = journal.WriteAt(at, tail.data(), tail.size()); e != 0) return fail(e);
  // The contents are flushed before the rename; otherwise a crash could leave the final name on a
  // journal whose bytes never reached the disk.
  if (const int e = journal.Sync(); e != 0) return fail(e);
  if (const int e = journal.Close(); e != 0) return fail(e);
  if (const int e = platform::RenameFile(temp, JournalPathFor(path)); e != 0) return fail(e);
  // Flushing the folder makes the new name itself durable, which has to happen before the caller
  // changes the song.
  return platform::SyncFolder(std::string(platform::FolderPart(path)));
}

int WriteRanges(File& song, File& edited, const std::vector<Range>& ranges) {
  // Both sizes are taken before the first write, because writing a longer tail makes the song
  // grow. Nothing is flushed here, so the caller has to sync the song before it removes the
  // journal.
  const std::int64_t song_size = song.Size(), edited_size = edited.Size();
  if (song_size < 0) return song.error();
  if (edited_size < 0) return edited.error();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& range = ranges[i];
    // The last range of songs whose size changes runs to the end, in the
    // edited file's length.
    const bool tail = song_size != edited_size && i + 1 == ranges.size();
    const std::int64_t length = tail ? edited_size - range.offset : range.length;
    if (const int e = CopyRange(edited, range.offset, song, range.offset, length, nullptr);
        e != 0) {
      return e;
    }
  }
  // A shorter result is cut last. The final range then covers only bytes up to the new end and may
  // copy none at all.
  return song_size > edited_size ? song.Truncate(edited_size) : 0;
}

Restored RestoreFromJournal(const std::string& path, File& song, int* error) {
  *error = 0;
  const std::string name = JournalPathFor(path);
  File journal;
  if (const int e = journal.Open(name, File::Mode::kRead); e != 0) {
    if (e == ENOENT) return Restored::kNothing;
    *error = e;
    return Restored::kFailed;
  }
  Header header;
  std::int64_t data_at = 0;
  if (!ReadHeader(journal, header, data_at, error)) {
    return *error != 0 ? Restored::kFailed : Restored::kDamaged;
  }
  const auto identity = platform::IdentifyOpenFile(song, error);
  if (!identity) return Restored::kFailed;
  // The path may now name another file, for example after a save that renamed a copy over it. Old
  // bytes written there would corrupt it, so the journal is dropped and the song left alone.
  if (identity->device != header.device || identity->inode != header.inode) {
    journal.Close();
    RemoveJournal(path);
    return Restored::kStale;
  }
  // The old bytes lie back to back in the order of the list, so data_at moves on by each length.
  // Writing them twice does no harm, so a restore that is itself interrupted can start again from
  // the same journal.
  for (const Range& range : header.ranges) {
    if (const int e = CopyRange(journal, data_at, song, range.offset, range.length, nullptr);
        e != 0) {
      *error = e;
      return Restored::kFailed;
    }
    data_at += range.length;
  }
  // Old ranges reaching past a shortened end have already extended the song again; what is left to
  // do is to cut off bytes the edit appended.
  if (song.Size() != header.old_size) {
    if (const int e = song.Truncate(header.old_size); e != 0) {
      *error = e;
      return Restored::kFailed;
    }
  }
  // The restored bytes must be on disk before the journal goes, as it is the only copy of them
  // until then.
  if (const int e = song.Sync(); e != 0) {
    *error = e;
    return Restored::kFailed;
  }
  journal.Close();
  if (const int e = RemoveJournal(path); e != 0) {
    *error = e;
    return Restored::kFailed;
  }
  return Restored::kRestored;
}

int RemoveJournal(const std::string& path) {
  // A journal that is already gone counts as removed, and the folder is flushed in that case as
  // well.
  if (const int e = platform::RemoveFile(JournalPathFor(path)); e != 0 && e != ENOENT) return e;
  return platform::SyncFolder(std::string(platform::FolderPart(path)));
}

}  // namespace spinvert::tag_journal
