/*
 * Builds an in-memory index of the WAVs that the records below an output folder describe, and
 * answers which of them belong to a song, or to one that is gone. Load fills one vector and two
 * maps from source path and audio fingerprint to positions in it. The lookups skip claimed
 * entries, a flag this code reads but leaves to its callers to set. They hand out pointers into
 * the vector, so a further Load invalidates them.
 */
#include "audio/wav_library.h"

#include <cerrno>
#include <optional>

#include "audio/messages.h"
#include "audio/wav_retag.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

constexpr int kMaxDepth = 32;

// The added slash keeps "/music2/a.mp3" from counting as below "/music".
bool IsBelow(const std::string& path, const std::string& root) {
  if (path == root) return true;
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  return path.starts_with(prefix);
}

}  // namespace

// ENOTDIR means a parent in the path is no longer a folder; any other error counts as still there.
bool SourceIsGone(const std::string& path) {
  int error = 0;
  if (platform::IdentifyFile(path, &error)) return false;
  return error == ENOENT || error == ENOTDIR;
}

void WavLibrary::Load(const std::string& root, const std::function<void(const std::string&)>& warn,
                      bool repair) {
  wavs_.clear();
  by_source_.clear();
  by_audio_.clear();
  std::vector<std::pair<std::string, int>> pending{{"", 0}};
  while (!pending.empty()) {
    const auto [relative, depth] = pending.back();
    pending.pop_back();
    platform::FolderResult opened = platform::Folder::Open(root, relative);
    if (!opened.ok()) continue;
    const platform::Folder& folder = opened.value();
    // Subfolders are queued before the record is read, since a folder without a usable record ends
    // its turn early.
    for (const std::string& name : folder.EntryNames()) {
      if (depth >= kMaxDepth) break;
      const std::optional<platform::Folder::Entry> entry = folder.Stat(name);
      if (entry && entry->folder && !entry->link) {
        pending.emplace_back(relative.empty() ? name : relative + "/" + name, depth + 1);
      }
    }
    if (repair) RecoverRetags(folder);
    std::string contents;
    const platform::Status read = folder.ReadTrustedFile(kRecordsName, kRecordLimit, contents);
    if (!read.ok()) {
      if (read.code() != ENOENT) warn(messages::RecordNotUsed(read.text()));
      continue;
    }
    ParsedRecord parsed = ParseRecord(contents);
    if (parsed.ignored > 0) {
      warn(messages::RecordLinesIgnored(folder.PathOf(kRecordsName), parsed.ignored));
    }
    // The last line for each WAV that is still there as it says.
    std::unordered_map<std::string, std::size_t> by_name;
    const std::size_t first = wavs_.size();
    for (ExportRecord& record : parsed.records) {
      if (!RecordHolds(folder, record)) continue;
      // With five WAVs loaded, the first valid line for a name gets position 5; a later valid one
      // finds 5 and overwrites that record.
      const auto [at, added] = by_name.emplace(record.wav_name, wavs_.size());
      if (added) {
        wavs_.push_back({relative, std::move(record), false});
      } else {
        wavs_[at->second].record = std::move(record);
      }
    }
    // Indexed only once the folder's lines are settled, as an overwritten record may have named
    // another source.
    for (std::size_t i = first; i < wavs_.size(); ++i) {
      by_source_[wavs_[i].record.source].push_back(i);
      if (!wavs_[i].record.audio.empty()) by_audio_[wavs_[i].record.audio].push_back(i);
    }
  }
}

KnownWav* WavLibrary::BySource(const std::string& source) {
  const auto found = by_source_.find(source);
  if (found == by_source_.end()) return nullptr;
  KnownWav* latest = nullptr;
  for (const std::size_t i : found->second) {
    KnownWav& wav = wavs_[i];
    // On equal times the entry loaded first wins.
    if (!wav.claimed &&
        (latest == nullptr || wav.record.wav_modified_ns > latest->record.wav_modified_ns)) {
      latest = &wav;
    }
  }
  return latest;
}

KnownWav* WavLibrary::MovedAway(const std::string& audio) {
  if (audio.empty()) return nullptr;
  const auto found = by_audio_.find(audio);
  if (found == by_audio_.end()) return nullptr;
  for (const std::size_t i : found->second) {
    KnownWav& wav = wavs_[i];
    // The claim is tested first, which spares a file system query.
    if (!wav.claimed && SourceIsGone(wav.record.source)) return &wav;
  }
  return nullptr;
}

std::vector<KnownWav*> WavLibrary::Gone(const std::vector<std::string>& roots) {
  std::vector<KnownWav*> gone;
  for (KnownWav& wav : wavs_) {
    if (wav.claimed) continue;
    bool below = false;
    for (const std::string& root : roots) below = below || IsBelow(wav.record.source, root);
    if (below && SourceIsGone(wav.record.source)) gone.push_back(&wav);
  }
  return gone;
}

}  // namespace spinvert::audio
