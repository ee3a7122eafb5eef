#include "audio/export_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "analysis/playlist.h"
#include "analysis/song_tags.h"
#include "audio/audio_fingerprint.h"
#include "audio/engine.h"
#include "audio/export_record.h"
#include "audio/messages.h"
#include "audio/wav_retag.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

class EngineBatchControls : public BatchEngine {
 public:
  explicit EngineBatchControls(AudioEngine& engine) : engine_(engine) {}
  void OutputClose() override { engine_.OutputClose(); }
  void Stop() override { engine_.Stop(); }
  void SetInputName(const std::string& path) override { engine_.SetInputName(path); }
  void OutputOpen(const std::string& target, WavTags tags,
                  std::shared_ptr<const platform::Folder> folder) override {
    engine_.OutputOpen(target, std::move(tags), std::move(folder));
  }
  void Play() override { engine_.Play(); }

 private:
  AudioEngine& engine_;
};

// The tags a song's WAV carries. Only a regular file is read: opening a
// named pipe would wait for a writer, and take the data from the engine.
// `warnings` receives what was left out of them (a tag frame too large).
WavTags TagsOf(const std::string& source, std::vector<std::string>& warnings) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error)) return {};
  SongTags tags = ReadSongTags(source, true);
  warnings = std::move(tags.warnings);
  return WavTagsFrom(tags);
}

// The serial of a held file's part name. The WavWriter numbers its own part
// files from 0 in this process; held files count down from the top, so a
// held file never takes the name of a file a writer has open.
unsigned NextHeldSerial() {
  static std::atomic<unsigned> next{0xFFFFFFFFu};
  return next--;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::unique_ptr<BatchEngine> BatchEngineFor(AudioEngine& engine) {
  return std::make_unique<EngineBatchControls>(engine);
}

const char* ActionWord(SongAction action) {
  switch (action) {
    case SongAction::kWrite:
      return "write";
    case SongAction::kUpdate:
      return "update";
    case SongAction::kRetag:
      return "retag";
    case SongAction::kMove:
      return "move";
    case SongAction::kSkip:
      return "skip";
    case SongAction::kRemove:
      return "remove";
  }
  return "write";
}

const char* ResultWord(SongResult result) {
  switch (result) {
    case SongResult::kWritten:
      return "written";
    case SongResult::kDamaged:
      return "damaged";
    case SongResult::kFailed:
      return "failed";
    case SongResult::kSkipped:
      return "skipped";
    case SongResult::kCancelled:
      return "cancelled";
  }
  return "failed";
}

std::string SongLine(const std::string& song, const std::string& reason) {
  return reason.find(song) != std::string::npos ? reason : song + ": " + reason;
}

struct ExportBatch::Folder {
  std::string path;
  // Opened without following links below the output folder; empty when it
  // could not be, and then `error` says why and every song there fails.
  std::shared_ptr<const platform::Folder> handle;
  std::string error;
  UniqueNames names;  // the names taken in this run, without regard to case
  bool records_read = false;
  bool records_refused = false;  // the record is not a file to trust: not read, not written
  bool missing = false;          // a dry run's folder that is not there yet
  std::unordered_map<std::string, std::vector<ExportRecord>> records;  // by source, oldest first
  std::unordered_map<std::string, std::size_t>
      begun;  // no_clobber: source -> first entry of this run
};

struct ExportBatch::Slot {
  explicit Slot(BatchEngine& e) : engine(&e), song(e) {}
  BatchEngine* engine;
  SongExport song;  // lives across runs: it drops an aborted song's late reports
  int entry = -1;
  unsigned offset = 0;
  unsigned range = 0;
  double seconds = 0;
};

struct ExportBatch::Entry {
  enum class State { kQueued, kRunning, kSettled, kReported };
  State state = State::kQueued;
  bool direct = false;        // the engine writes to the final name
  std::string target;         // where the engine puts the file
  int duplicate_of = -1;      // no_clobber: an earlier entry of the same song and folder
  KnownWav* known = nullptr;  // update: the WAV an earlier run wrote from this song
  std::string audio;          // update: the song's audio fingerprint, when taken
  WavFacts facts;
  SongReport report;
};

ExportBatch::ExportBatch(std::vector<BatchEngine*> engines, ExportBatchListener& listener)
    : listener_(listener) {
  slots_.reserve(engines.size());
  for (BatchEngine* engine : engines) slots_.emplace_back(*engine);
}

ExportBatch::~ExportBatch() = default;

const OutputName& ExportBatch::Wanted(const BatchSong& song) {
  static const OutputName kOutputFolder{};
  if (songs_.empty() || &song < songs_.data() || &song >= songs_.data() + songs_.size()) {
    return kOutputFolder;  // the output folder itself
  }
  std::optional<OutputName>& wanted = wanted_[static_cast<std::size_t>(&song - songs_.data())];
  if (!wanted) wanted = WantedOutputName(song.source, song.relative_folder, options_.names);
  return *wanted;
}

void ExportBatch::Start(BatchOptions options, std::vector<BatchSong> songs) {
  options_ = std::move(options);
  songs_ = std::move(songs);
  entries_.assign(songs_.size(), Entry{});
  wanted_.assign(songs_.size(), std::nullopt);
  folders_.clear();
  made_folders_.clear();
  next_start_ = 0;
  next_commit_ = 0;
  counts_ = BatchCounts{};
  counts_.songs = songs_.size();
  running_ = true;
  stopping_ = false;
  for (Slot& slot : slots_) slot.entry = -1;
  library_.reset();
  FolderOf(BatchSong{});  // the output folder's leftovers go first
  if (options_.update) {
    library_ = std::make_unique<WavLibrary>();
    library_->Load(options_.output_folder,
                   [this](const std::string& warning) { listener_.OnBatchWarning(warning); });
  }
  Fill();
  FinishIfDone();
}

std::string ExportBatch::FolderPath(const BatchSong& song) {
  const std::string& folder = Wanted(song).folder;
  return folder.empty() ? options_.output_folder
                        : platform::JoinPath(options_.output_folder, folder);
}

ExportBatch::Folder& ExportBatch::FolderOf(const BatchSong& song) {
  return FolderAt(Wanted(song).folder, /*make=*/!options_.dry_run);
}

ExportBatch::Folder& ExportBatch::FolderAt(const std::string& relative, bool make) {
  const std::string path = relative.empty() ? options_.output_folder
                                            : platform::JoinPath(options_.output_folder, relative);
  std::unique_ptr<Folder>& entry = folders_[path];
  if (entry != nullptr) return *entry;
  entry = std::make_unique<Folder>();
  Folder& folder = *entry;
  folder.path = path;
  // Made where missing, never through a link below the output folder.
  platform::FolderResult opened =
      platform::Folder::Open(options_.output_folder, relative, make, &made_folders_);
  if (opened.ok()) {
    folder.handle = std::make_shared<const platform::Folder>(opened.take());
    if (!options_.dry_run) RemoveStalePartFiles(*folder.handle);  // leftovers of a killed run
  } else if (!make && opened.status().code() == ENOENT) {
    folder.missing = true;  // a dry run makes nothing; the folder would be made
  } else {
    folder.error = opened.status().text();
  }
  return folder;
}

std::string ExportBatch::FreeName(const BatchSong& song) {
  Folder& folder = FolderOf(song);
  const std::string wanted = Wanted(song).file;
  std::string name = folder.names.Peek(wanted);
  if (!(options_.no_clobber || options_.update) || folder.handle == nullptr) return name;
  // A file of that name is left as it is: the song takes the next name.
  while (folder.handle->Stat(name)) {
    folder.names.Claim(wanted);
    name = folder.names.Peek(wanted);
  }
  return name;
}

void ExportBatch::RefuseRecord(Folder& folder, const std::string& reason) {
  folder.records_refused = true;
  folder.records.clear();
  listener_.OnBatchWarning(messages::RecordNotUsed(reason));
}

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
    folder.records[record.source].push_back(std::move(record));
  }
  if (parsed.ignored > 0) {
    listener_.OnBatchWarning(messages::RecordLinesIgnored(
        platform::JoinPath(folder.path, kRecordsName), parsed.ignored));
  }
}

void ExportBatch::Fill() {
  for (Slot& slot : slots_) {
    while (slot.entry < 0 && !stopping_ && next_start_ < songs_.size()) {
      Begin(slot, next_start_++);
      CommitInOrder();
    }
  }
}

void ExportBatch::Begin(Slot& slot, std::size_t index) {
  const BatchSong& song = songs_[index];
  Entry& entry = entries_[index];
  entry.report.index = index;
  Folder& folder = FolderOf(song);
  if (folder.handle == nullptr && !folder.missing) {
    // A link or a file where a folder should be: nothing is written there.
    entry.report.result = SongResult::kFailed;
    entry.report.output = platform::JoinPath(folder.path, FreeName(song));
    entry.report.reason = messages::CannotCreateWav(entry.report.output, folder.error);
    entry.state = Entry::State::kSettled;
    return;
  }
  if (options_.no_clobber || options_.update) {
    // The same song into the same folder again in this run: it follows the
    // first one at its turn (CommitInOrder), whatever the number of engines.
    const auto [first, inserted] = folder.begun.emplace(AbsoluteSource(song.source), index);
    if (!inserted) {
      entry.duplicate_of = static_cast<int>(first->second);
      entry.state = Entry::State::kSettled;
      return;
    }
  }
  if (options_.update && PlanUpdate(entry, song)) return;
  if (options_.no_clobber && !options_.update && folder.handle != nullptr) {
    if (!folder.records_read) ReadRecords(folder);
    // Skipped only when a WAV written from this very song, under a name
    // the song would take, is still there as it was written.
    const std::string source = AbsoluteSource(song.source);
    const std::optional<platform::FileIdentity> now = platform::IdentifyFile(song.source);
    const std::string wanted = Wanted(song).file;
    const std::vector<ExportRecord>& records = folder.records[source];
    for (auto it = records.rbegin(); now && it != records.rend(); ++it) {
      if (it->source_size != now->size || it->source_modified_ns != now->modified_ns ||
          !IsNameFor(it->wav_name, wanted)) {
        continue;
      }
      if (RecordHolds(*folder.handle, *it)) {
        entry.report.result = SongResult::kSkipped;
        entry.report.action = SongAction::kSkip;
        entry.report.output = platform::JoinPath(folder.path, it->wav_name);
        entry.report.reason = kAlreadyThere;
        entry.state = Entry::State::kSettled;
        return;
      }
    }
  }

  if (options_.dry_run) {
    // Named at its turn (Commit), as a run would.
    entry.report.planned = true;
    if (entry.known == nullptr) entry.report.action = SongAction::kWrite;
    entry.state = Entry::State::kSettled;
    return;
  }
  const std::string name = FreeName(song);
  // Straight to the final name only when every song before has settled and
  // no other run may take the name meanwhile (see the header).
  entry.direct = next_commit_ == index && !options_.no_clobber && !options_.update;
  entry.target = platform::JoinPath(
      folder.path,
      entry.direct ? name : PartFileName(name, platform::CurrentProcessId(), NextHeldSerial()));
  entry.report.output = platform::JoinPath(folder.path, name);
  entry.state = Entry::State::kRunning;
  slot.entry = static_cast<int>(index);
  slot.offset = 0;
  slot.range = 0;
  slot.seconds = 0;
  slot.engine->SetInputName(song.source);
  std::vector<std::string> tag_warnings;
  slot.engine->OutputOpen((options_.cd ? "wav-cd:" : "wav:") + entry.target,
                          options_.tags ? TagsOf(song.source, tag_warnings) : WavTags{},
                          folder.handle);
  slot.song.Begin();
  slot.engine->Play();
  listener_.OnSongStarted(index, static_cast<int>(&slot - slots_.data()), entry.report.output);
  // Told, not counted as damage: the audio is whole.
  for (const std::string& warning : tag_warnings) {
    listener_.OnSongWarning(index, SongLine(song.source, warning));
  }
}

void ExportBatch::Settled(Slot& slot) {
  Entry& entry = entries_[static_cast<std::size_t>(slot.entry)];
  slot.entry = -1;
  const SongExport& song = slot.song;
  SongReport& report = entry.report;
  report.warnings = song.warnings();
  switch (song.outcome()) {
    case ExportOutcome::kWritten:
      report.result = SongResult::kWritten;
      break;
    case ExportOutcome::kWrittenWithWarnings:
      report.result = SongResult::kDamaged;
      for (const std::string& warning : report.warnings) {
        report.reason += (report.reason.empty() ? "" : "; ") + warning;
      }
      break;
    case ExportOutcome::kFailed:
      report.result = SongResult::kFailed;
      report.reason = song.reason();
      // The engine names the file it was given; a held file's hidden name
      // means nothing to the user, the name the song was to take does.
      if (!entry.direct) ReplaceAll(report.reason, entry.target, report.output);
      break;
    case ExportOutcome::kPending:
    case ExportOutcome::kCancelled:
      report.result = SongResult::kCancelled;
      break;
  }
  entry.state = Entry::State::kSettled;
  CommitInOrder();
  Fill();
  FinishIfDone();
}

void ExportBatch::CommitInOrder() {
  while (next_commit_ < entries_.size() && entries_[next_commit_].state == Entry::State::kSettled) {
    Entry& entry = entries_[next_commit_];
    Commit(entry);
    ++next_commit_;
    Report(entry);
  }
}

void ExportBatch::Commit(Entry& entry) {
  SongReport& report = entry.report;
  const BatchSong& song = songs_[report.index];
  if (entry.duplicate_of >= 0) {
    const SongReport& first = entries_[static_cast<std::size_t>(entry.duplicate_of)].report;
    const bool written =
        first.result == SongResult::kWritten || first.result == SongResult::kDamaged;
    report.result = written || first.planned ? SongResult::kSkipped : first.result;
    report.action = SongAction::kSkip;
    report.planned = first.planned;
    report.output = first.output;
    report.reason = written || first.planned ? kAlreadyThere : first.reason;
    return;
  }
  if (report.planned || entry.known != nullptr) {
    if (report.planned || report.action != SongAction::kUpdate) {
      CarryOut(entry);
      return;
    }
  }
  const bool written =
      report.result == SongResult::kWritten || report.result == SongResult::kDamaged;
  if (!written) {
    if (report.result != SongResult::kSkipped)
      report.output =
          platform::JoinPath(FolderPath(song), FreeName(song));  // the name it would have had
    return;
  }
  Folder& folder = FolderOf(song);
  const std::string wanted = Wanted(song).file;
  // update: a WAV that keeps its place is replaced where it is.
  KnownWav* known = entry.known;
  const bool in_place = known != nullptr && &FolderAt(known->folder, false) == &folder &&
                        IsNameFor(known->record.wav_name, wanted);
  const bool keep_others = options_.no_clobber || options_.update;
  // The engine's file is at the target it was given.
  std::string name = entry.direct ? std::string(platform::FileNamePart(entry.target))
                     : in_place   ? known->record.wav_name
                                  : FreeName(song);
  std::string path = entry.direct ? entry.target : platform::JoinPath(folder.path, name);
  if (!entry.direct) {
    const std::string held(platform::FileNamePart(entry.target));
    platform::Status renamed;
    for (;;) {
      renamed = folder.handle->Rename(held, name, /*replace=*/in_place || !keep_others);
      if (renamed.code() != EEXIST || in_place || !keep_others) break;
      // Another run took the name meanwhile.
      folder.names.Claim(wanted);
      name = FreeName(song);
      path = platform::JoinPath(folder.path, name);
    }
    if (!renamed.ok()) {
      (void)folder.handle->Remove(held);  // the failure below says it all
      report.result = SongResult::kFailed;
      report.reason = messages::CannotFinishWav(path, platform::SystemErrorText(renamed.code()));
      report.output = path;
      return;
    }
    (void)folder.handle->Sync();  // the WAV is in place whether or not this reaches the disk now
  }
  folder.names.Claim(wanted);
  report.output = path;
  report.samples = entry.facts.frames;
  report.rate = entry.facts.rate;
  if (known != nullptr && !in_place) {
    // The song's WAV has a new place: the old one goes.
    Folder& old = FolderAt(known->folder, false);
    if (old.handle != nullptr && RecordHolds(*old.handle, known->record)) {
      report.previous = platform::JoinPath(old.path, known->record.wav_name);
      (void)old.handle->Remove(known->record.wav_name);
      RemoveFolderIfDone(known->folder);
    }
  }
  Record(folder, name, song, report, entry.audio);
}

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
  const bool in_place =
      from == &to && known != nullptr && IsNameFor(known->record.wav_name, wanted);
  const std::string name = in_place ? known->record.wav_name : FreeName(song);
  report.output = platform::JoinPath(to.path, name);
  report.result = SongResult::kWritten;
  if (from != nullptr && !in_place)
    report.previous = platform::JoinPath(from->path, known->record.wav_name);
  to.names.Claim(wanted);
  if (report.planned) return;
  // A move or a retag of the WAV the song already has.
  platform::Status done;
  if (to.handle == nullptr) {
    done = platform::Status(EINVAL, messages::CannotCreateWav(report.output, to.error));
  } else if (from->handle == nullptr || !RecordHolds(*from->handle, known->record)) {
    done = platform::Status(
        ENOENT, messages::CannotFinishWav(report.output, "its earlier WAV changed meanwhile"));
  } else if (report.action == SongAction::kRetag) {
    std::vector<std::string> warnings;
    const WavTags tags = options_.tags ? TagsOf(song.source, warnings) : WavTags{};
    for (const std::string& warning : warnings)
      listener_.OnSongWarning(report.index, SongLine(song.source, warning));
    done = RetagWav(*from->handle, known->record.wav_name, *to.handle, name, tags);
  } else if (!in_place) {
    done = from->handle->MoveTo(known->record.wav_name, *to.handle, name, /*replace=*/false);
  }
  if (!done.ok()) {
    report.result = SongResult::kFailed;
    report.reason = done.text();
    report.previous.clear();
    return;
  }
  (void)to.handle->Sync();
  Record(to, name, song, report, entry.audio.empty() ? known->record.audio : entry.audio);
  if (!in_place) RemoveFolderIfDone(known->folder);
}

void ExportBatch::Record(Folder& folder, const std::string& name, const BatchSong& song,
                         SongReport& report, const std::string& audio) {
  // The record that lets a later run know this WAV is this song's.
  if (folder.records_refused || options_.dry_run || folder.handle == nullptr) return;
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
  const platform::Status appended =
      folder.handle->AppendToTrustedFile(kRecordsName, FormatRecordLine(record), /*sync=*/true);
  if (appended.code() == EIO || appended.code() == ENOSPC || appended.code() == EDQUOT ||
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
  if (!appended.ok()) {
    RefuseRecord(folder, appended.text());
    return;
  }
  folder.records[record.source].push_back(std::move(record));
}

std::string ExportBatch::KeyOf(const BatchSong& song) const {
  const std::string format =
      std::string(options_.cd ? "cd" : "pcm") + (options_.tags ? "+tags" : "");
  const NameOptions& names = options_.names;
  std::string naming = names.keep_tree ? "tree:" + song.relative_folder : "flat";
  naming += names.name_template ? "\nname:" + *names.name_template : "\nown";
  if (names.portable_names) naming += "\nportable";
  return OptionsKey(format) + OptionsKey(naming);
}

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
  bool same_audio = unchanged;
  if (!same_audio) {
    if (entry.audio.empty()) entry.audio = AudioFingerprint(song.source);
    same_audio = !entry.audio.empty() && entry.audio == record.audio;
  }
  if (!same_audio) return false;  // decoded again into its WAV
  if (!unchanged) return settle(SongAction::kRetag);
  return settle(same_place ? SongAction::kSkip : SongAction::kMove);
}

void ExportBatch::Prune() {
  if (!library_) {
    library_ = std::make_unique<WavLibrary>();
    library_->Load(options_.output_folder,
                   [this](const std::string& warning) { listener_.OnBatchWarning(warning); });
  }
  std::vector<std::string> touched;
  for (KnownWav* wav : library_->Gone(options_.prune_roots)) {
    Folder& folder = FolderAt(wav->folder, false);
    if (folder.handle == nullptr || !RecordHolds(*folder.handle, wav->record)) continue;
    const std::string path = platform::JoinPath(folder.path, wav->record.wav_name);
    if (!options_.dry_run) {
      if (const platform::Status removed = folder.handle->Remove(wav->record.wav_name);
          !removed.ok()) {
        listener_.OnBatchWarning(removed.text());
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
      if (!folder.ReadTrustedFile(kRecordsName, kRecordLimit, contents).ok()) return;
      for (const ExportRecord& record : ParseRecord(contents).records) {
        if (RecordHolds(folder, record)) return;
      }
      if (!folder.Remove(kRecordsName).ok()) return;
    }
    platform::FolderResult above = platform::Folder::Open(options_.output_folder, parent);
    if (!above.ok() || !above.value().RemoveFolder(name).ok()) return;
    folders_.erase(platform::JoinPath(options_.output_folder, relative));
    relative = parent;
  }
}

void ExportBatch::Report(Entry& entry) {
  entry.state = Entry::State::kReported;
  SongReport& report = entry.report;
  if (options_.dry_run) report.planned = true;
  ++counts_.settled;
  if (report.result != SongResult::kFailed && report.result != SongResult::kCancelled) {
    ++counts_.actions[static_cast<std::size_t>(report.action)];
  }
  if (report.planned || report.action == SongAction::kMove || report.action == SongAction::kRetag) {
    if (report.result == SongResult::kFailed) ++counts_.failed;
    listener_.OnSongSettled(report);
    return;
  }
  switch (report.result) {
    case SongResult::kDamaged:
      ++counts_.damaged;
      [[fallthrough]];
    case SongResult::kWritten:
      ++counts_.written;
      counts_.audio_seconds += report.seconds();
      break;
    case SongResult::kFailed:
      ++counts_.failed;
      break;
    case SongResult::kSkipped:
      ++counts_.skipped;
      break;
    case SongResult::kCancelled:
      ++counts_.cancelled;
      break;
  }
  listener_.OnSongSettled(report);
}

void ExportBatch::FinishIfDone() {
  if (!running_) return;
  for (const Slot& slot : slots_) {
    if (slot.entry >= 0) return;
  }
  if (next_commit_ < (stopping_ ? next_start_ : songs_.size())) return;
  running_ = false;
  if (stopping_) counts_.cancelled += songs_.size() - next_start_;
  if (options_.prune && !stopping_) Prune();
  RemoveEmptyFoldersMade();
  listener_.OnBatchFinished(counts_);
}

void ExportBatch::RemoveEmptyFoldersMade() {
  // Innermost first; a folder that holds anything stays.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
    const std::size_t slash = it->rfind('/');
    const std::string parent = slash == std::string::npos ? "" : it->substr(0, slash);
    platform::FolderResult opened = platform::Folder::Open(options_.output_folder, parent);
    if (opened.ok()) (void)opened.value().RemoveFolder(it->substr(slash + 1));
  }
  made_folders_.clear();
}

void ExportBatch::Abort() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  for (Slot& slot : slots_) {
    if (slot.entry >= 0) slot.song.Abort();
  }
  FinishIfDone();
}

void ExportBatch::EnginesStopped() {
  for (Slot& slot : slots_) {
    if (slot.entry < 0) continue;
    slot.song.Abandon();
    Settled(slot);
  }
  FinishIfDone();
}

int ExportBatch::slot_count() const {
  return static_cast<int>(slots_.size());
}

ExportBatch::SlotView ExportBatch::slot(int index) const {
  const Slot& slot = slots_[static_cast<std::size_t>(index)];
  return {slot.entry, slot.offset, slot.range, slot.seconds};
}

// --- the engines' notifications ----------------------------------------------

void ExportBatch::Handle(const EngineEvent& event) {
  if (event.slot < 0 || event.slot >= slot_count()) return;
  switch (event.kind) {
    case EngineEvent::Kind::kState:
      OnPlayerState(event.slot, event.state);
      break;
    case EngineEvent::Kind::kPosition:
      OnPosition(event.slot, event.offset, event.range);
      break;
    case EngineEvent::Kind::kPositionRange:
      OnPositionRange(event.slot, event.range);
      break;
    case EngineEvent::Kind::kTimecode:
      OnTimecode(event.slot, event.seconds());
      break;
    case EngineEvent::Kind::kError:
      OnError(event.slot, event.text);
      break;
    case EngineEvent::Kind::kWarning:
      OnWarning(event.slot, event.text);
      break;
    case EngineEvent::Kind::kWritten:
      OnOutputWritten(event.slot, event.text, event.facts);
      break;
  }
}

void ExportBatch::OnPlayerState(int slot_index, int state) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  const bool settled = slot.song.OnPlayerState(state);
  if (settled && slot.entry >= 0) Settled(slot);
}

void ExportBatch::OnError(int slot_index, const std::string& message) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  const bool settled = slot.song.OnError(message);
  if (settled && slot.entry >= 0) Settled(slot);
}

void ExportBatch::OnWarning(int slot_index, const std::string& message) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry >= 0 && slot.song.TakesProgress()) {
    listener_.OnSongWarning(static_cast<std::size_t>(slot.entry), message);
  }
  slot.song.OnWarning(message);
}

void ExportBatch::OnOutputWritten(int slot_index, const std::string& path, const WavFacts& facts) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  // The file is at the target the engine was given; `path` names it too.
  const bool settled = slot.song.OnOutputWritten(path);
  if (settled && slot.entry >= 0) {
    entries_[static_cast<std::size_t>(slot.entry)].facts = facts;
    Settled(slot);
  }
}

void ExportBatch::OnPosition(int slot_index, unsigned offset, unsigned range) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.offset = offset;
  slot.range = std::max(1u, range);
  listener_.OnSongProgress(static_cast<std::size_t>(slot.entry), slot_index, slot.offset,
                           slot.range);
}

void ExportBatch::OnPositionRange(int slot_index, unsigned range) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.range = std::max(1u, range);
}

void ExportBatch::OnTimecode(int slot_index, double seconds) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.seconds = seconds;
}

}  // namespace spinvert::audio
