// ExportBatch's records and its work on a library's WAVs of earlier runs:
// reading records, update plans carried out in list order, record lines,
// prune.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "analysis/song_tags.h"
#include "audio/audio_fingerprint.h"
#include "audio/export_batch.h"
#include "audio/export_batch_parts.h"
#include "audio/export_record.h"
#include "audio/messages.h"
#include "audio/wav_retag.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace spinvert::audio {

// Dropping the lines already loaded matters as much as the flag: the flag makes Record return
// early, so nothing more is appended, and the cleared map leaves no earlier line for a song to
// match.
void ExportBatch::RefuseRecord(Folder& folder, const std::string& reason) {
  folder.records_refused = true;
  folder.records.clear();
  listener_.OnBatchWarning(messages::RecordNotUsed(reason));
}

// The flag is set before the read, so it holds on every path, including a missing or refused
// record. ENOENT is the normal state of a folder with no record yet and passes silently; any other
// read error refuses the record. Unparsable lines cost a warning while the rest stay in use.
void ExportBatch::ReadRecords(Folder& folder) {
  folder.records_read = true;
  std::string contents;
  const platform::Status read =
      folder.handle->ReadTrustedFile(kRecordsName, kRecordLimit, contents);
  if (!read.ok()) {
    if (read.code() != ENOENT) RefuseRecord(folder, read.text());
    return;
  }
  ParsedRecord parsed = ParseRecord(contents);
  for (ExportRecord& record : parsed.records) {
    // The subscript reads record.source before push_back moves the record out, so the key is
    // intact. Several lines for one song are kept in file order.
    folder.records[record.source].push_back(std::move(record));
  }
  if (parsed.ignored > 0) {
    listener_.OnBatchWarning(messages::RecordLinesIgnored(
        platform::JoinPath(folder.path, kRecordsName), parsed.ignored));
  }
}

// Runs at the song's turn for an entry PlanUpdate settled, and fills in the report. A planned (dry
// run) entry gets its names and result but returns before any file is touched. For a move or
// retag, entry.known must be set, since its record names the file to work on.
void ExportBatch::CarryOut(Entry& entry) {
  SongReport& report = entry.report;
  const BatchSong& song = songs_[report.index];
  KnownWav* known = entry.known;
  if (report.action == SongAction::kSkip) {
    Folder& at = FolderAt(known->folder, false);
    report.result = SongResult::kSkipped;
    report.reason = kUpToDate;
    report.output = platform::JoinPath(at.path, known->record.wav_name);
    // A record line of these options, so the next run skips it at a stat.
    if (!report.planned && at.handle != nullptr &&
        (known->record.options != KeyOf(song) ||
         known->record.source != AbsoluteSource(song.source))) {
      Record(at, known->record.wav_name, song, report, known->record.audio);
    }
    return;
  }
  Folder& to = FolderOf(song);
  const std::string wanted = Wanted(song).file;
  Folder* from = known != nullptr ? &FolderAt(known->folder, false) : nullptr;
  // Folders are held by unique_ptr in folders_, so comparing addresses tells whether both are the
  // same folder, and adding one does not invalidate the other. In place, the WAV keeps the name it
  // has, so "Song (2).wav" is not renumbered.
  const bool in_place =
      from == &to && known != nullptr && IsNameFor(known->record.wav_name, wanted);
  const std::string name = in_place ? known->record.wav_name : FreeName(song);
  report.output = platform::JoinPath(to.path, name);
  report.result = SongResult::kWritten;
  if (from != nullptr && !in_place)
    report.previous = platform::JoinPath(from->path, known->record.wav_name);
  // FreeName takes nothing, so the name is claimed here. This comes before the dry run's return so
  // that later songs are numbered as in a real run.
  to.names.Claim(wanted);
  if (report.planned) return;
  // A move or a retag of the WAV the song already has.
  platform::Status done;
  if (to.handle == nullptr) {
    // Time has passed since the plan was made, so the WAV is checked against its record again
    // before it is changed or moved.
    done = platform::Status(EINVAL, messages::CannotCreateWav(report.output, to.error));
  } else if (from->handle == nullptr || !RecordHolds(*from->handle, known->record)) {
    done = platform::Status(
        ENOENT, messages::CannotFinishWav(report.output, "its earlier WAV changed meanwhile"));
  } else if (report.action == SongAction::kRetag) {
    std::vector<std::string> warnings;
    const WavTags tags = options_.tags ? ReadWavTags(song.source, warnings) : WavTags{};
    for (const std::string& warning : warnings)
      listener_.OnSongWarning(report.index, SongLine(song.source, warning));
    // Source and target folder and name are both passed, so a retag also covers a WAV whose place
    // changed.
    done = RetagWav(*from->handle, known->record.wav_name, *to.handle, name, tags);
  } else if (!in_place) {
    // The name was free when looked up; replace=false keeps a file that appeared there since from
    // being overwritten.
    done = from->handle->MoveTo(known->record.wav_name, *to.handle, name, /*replace=*/false);
  }
  if (!done.ok()) {
    report.result = SongResult::kFailed;
    report.reason = done.text();
    report.previous.clear();
    return;
  }
  // entry.audio is empty when the plan needed no fingerprint; the recorded one then still applies
  // and spares reading the song again.
  Record(to, name, song, report, entry.audio.empty() ? known->record.audio : entry.audio);
  // This may erase the old folder's entry from folders_, so `from` must not be used after it.
  if (!in_place) RemoveFolderIfDone(known->folder);
}

void ExportBatch::Record(Folder& folder, const std::string& name, const BatchSong& song,
                         SongReport& report, const std::string& audio) {
  // The record that lets a later run know this WAV is this song's.
  if (folder.records_refused || options_.dry_run || folder.handle == nullptr) return;
  // Both files are identified now, with the WAV under its final name, because later runs compare
  // these sizes and times with what they find on disk. If either cannot be identified, no line is
  // written.
  const std::optional<platform::FileIdentity> source = platform::IdentifyFile(song.source);
  const std::optional<platform::Folder::Entry> wav = folder.handle->Stat(name);
  if (!source || !wav) return;
  ExportRecord record{name,
                      AbsoluteSource(song.source),
                      source->size,
                      source->modified_ns,
                      wav->identity.size,
                      wav->identity.modified_ns,
                      audio.empty() ? AudioFingerprint(song.source) : audio,
                      KeyOf(song)};
  // Not synced per line; records_added marks the folder so that SyncRecords flushes it once.
  const platform::Status appended =
      folder.handle->AppendToTrustedFile(kRecordsName, FormatRecordLine(record), /*sync=*/false);
  if (appended.code() == EIO || platform::IsOutOfSpace(appended.code()) ||
      appended.code() == EROFS) {
    // A WAV no record names would be written again as "Name (2).wav"
    // by the next --no-clobber run: it goes, and the song fails.
    (void)folder.handle->Remove(name);
    report.result = SongResult::kFailed;
    report.reason = messages::CannotRecord(platform::JoinPath(folder.path, name), appended.text());
    report.samples = 0;
    report.rate = 0;
    return;
  }
  // Other append errors leave the WAV in place and the song's result as it was; the folder just
  // gets no more lines this run.
  if (!appended.ok()) {
    RefuseRecord(folder, appended.text());
    return;
  }
  folder.records_added = true;
  folder.records[record.source].push_back(std::move(record));
}

void ExportBatch::SyncRecords() {
  for (auto& [path, folder] : folders_) {
    if (!folder->records_added || folder->handle == nullptr) continue;
    // Cleared before flushing, so a second call skips this folder unless a line was added since.
    folder->records_added = false;
    (void)folder->handle->Sync();  // its new names; the WAVs are in place either way
    // The WAVs are in place either way; a record not on the disk may make
    // the next run write them again.
    if (const platform::Status synced = folder->handle->SyncTrustedFile(kRecordsName);
        !synced.ok()) {
      listener_.OnBatchWarning(messages::RecordNotFlushed(synced.text()));
    }
  }
}

// Two hashes joined, format first, then naming; PlanUpdate relies on both halves having equal
// length. With cd, tags and keep_tree, a song in "a/b" without a template hashes "cd+tags" and
// "tree:a/b\nown". A flat layout leaves the folder out, so moving a song within its input does not
// change its key.
std::string ExportBatch::KeyOf(const BatchSong& song) const {
  const std::string format =
      std::string(options_.cd ? "cd" : "pcm") + (options_.tags ? "+tags" : "");
  const NameOptions& names = options_.names;
  std::string naming = names.keep_tree ? "tree:" + song.relative_folder : "flat";
  naming += names.name_template ? "\nname:" + *names.name_template : "\nown";
  if (names.portable_names) naming += "\nportable";
  return OptionsKey(format) + OptionsKey(naming);
}

// Goes from the cheapest test to the dearest: stat and key first, a fingerprint only if those do
// not decide. False sends the song to an engine; if entry.known is set by then, its earlier WAV is
// the one to be updated. Claiming marks that WAV as belonging to a song of this run.
bool ExportBatch::PlanUpdate(Entry& entry, const BatchSong& song) {
  const std::string source = AbsoluteSource(song.source);
  KnownWav* known = library_->BySource(source);
  if (known == nullptr) {
    // Not exported from here before: maybe moved here from a path that is gone.
    entry.audio = AudioFingerprint(song.source);
    known = library_->MovedAway(entry.audio);
    if (known == nullptr) return false;  // a new song
  }
  known->claimed = true;
  entry.known = known;
  const ExportRecord& record = known->record;
  const std::string key = KeyOf(song);
  const std::optional<platform::FileIdentity> now = platform::IdentifyFile(song.source);
  const bool unchanged =
      now && now->size == record.source_size && now->modified_ns == record.source_modified_ns;
  // Compares the format half alone, so a key that differs just in naming can still lead to a move.
  // The length test comes first because a key of another length has no comparable halves.
  const bool same_format = record.options.size() == key.size() &&
                           record.options.starts_with(key.substr(0, key.size() / 2));
  entry.report.action = SongAction::kUpdate;
  if (!same_format) return false;  // another format or tags setting: decoded again
  const auto settle = [this, &entry](SongAction action) {
    entry.report.action = action;
    entry.report.planned = options_.dry_run;
    entry.state = Entry::State::kSettled;
    return true;
  };
  if (unchanged && record.source == source && record.options == key) {
    return settle(SongAction::kSkip);  // a stat was enough
  }
  const OutputName& wanted = Wanted(song);
  const bool same_place = known->folder == wanted.folder && IsNameFor(record.wav_name, wanted.file);
  // A song renamed with its size and time kept counts as unchanged, though its path fails the test
  // above; it ends as a skip or a move, and CarryOut records the new path.
  bool same_audio = unchanged;
  if (!same_audio) {
    if (entry.audio.empty()) entry.audio = AudioFingerprint(song.source);
    // An empty fingerprint never counts as a match, so such a song is decoded again.
    same_audio = !entry.audio.empty() && entry.audio == record.audio;
  }
  if (!same_audio) return false;  // decoded again into its WAV
  if (!unchanged) return settle(SongAction::kRetag);
  return settle(same_place ? SongAction::kSkip : SongAction::kMove);
}

void ExportBatch::Prune() {
  if (!library_) {
    library_ = std::make_unique<WavLibrary>();
    library_->Load(
        options_.output_folder,
        [this](const std::string& warning) { listener_.OnBatchWarning(warning); },
        !options_.dry_run);
  }
  std::vector<std::string> touched;
  for (KnownWav* wav : library_->Gone(options_.prune_roots)) {
    Folder& folder = FolderAt(wav->folder, false);
    // A WAV that no longer matches its record is left alone, since it may be someone's own file by
    // now.
    if (folder.handle == nullptr || !RecordHolds(*folder.handle, wav->record)) continue;
    const std::string path = platform::JoinPath(folder.path, wav->record.wav_name);
    if (!options_.dry_run) {
      if (const platform::Status removed = folder.handle->Remove(wav->record.wav_name);
          !removed.ok()) {
        listener_.OnBatchWarning(removed.text());
        // A WAV that could not be removed is neither counted nor reported as removed, and its
        // folder is not queued for removal.
        continue;
      }
    }
    wav->claimed = true;
    ++counts_.actions[static_cast<std::size_t>(SongAction::kRemove)];
    listener_.OnWavRemoved(path, wav->record.source);
    touched.push_back(wav->folder);
  }
  if (options_.dry_run) return;
  // Deepest first, so a parent is looked at once its folders are gone.
  std::sort(touched.begin(), touched.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& relative : touched) RemoveFolderIfDone(relative);
}

void ExportBatch::RemoveFolderIfDone(std::string relative) {
  // Climbs one level a round: "a/b" gives parent "a" and name "b", then "a" gives parent "" and
  // name "a". The empty path ends the loop, so the output folder itself stays.
  while (!relative.empty()) {
    const std::size_t slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    platform::FolderResult opened = platform::Folder::Open(options_.output_folder, relative);
    if (!opened.ok()) return;
    const platform::Folder& folder = opened.value();
    const std::vector<std::string> entries = folder.EntryNames();
    if (entries.size() > 1 || (entries.size() == 1 && entries[0] != kRecordsName)) return;
    if (!entries.empty()) {
      std::string contents;
      // A record that cannot be read may still name a WAV, so the folder is kept.
      if (!folder.ReadTrustedFile(kRecordsName, kRecordLimit, contents).ok()) return;
      for (const ExportRecord& record : ParseRecord(contents).records) {
        if (RecordHolds(folder, record)) return;
      }
      if (!folder.Remove(kRecordsName).ok()) return;
    }
    platform::FolderResult above = platform::Folder::Open(options_.output_folder, parent);
    if (!above.ok() || !above.value().RemoveFolder(name).ok()) return;
    // The cached entry goes with the folder, so a later lookup cannot get a handle to a removed
    // one.
    folders_.erase(platform::JoinPath(options_.output_folder, relative));
    relative = parent;
  }
}

}  // namespace spinvert::audio
