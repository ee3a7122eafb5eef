/*
 * Runs a list of songs through a set of engines, one song per slot at a time, and commits and
 * reports the results in list order. Start fills the slots; Begin either settles a song without an
 * engine or hands it to one. The engines' events come in through Handle and end in Settled, which
 * commits what is ready at the front of the list, refills the slots and checks for the end. A song
 * that may finish before its turn is written under a held part name and gets its final name in
 * Commit. Nothing here takes a lock, so calls must come one at a time.
 */
#include "audio/export_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unordered_map>
#include <utility>

#include "audio/engine.h"
#include "audio/export_batch_parts.h"
#include "audio/export_record.h"
#include "audio/messages.h"
#include "audio/wav_retag.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

// Passes the batch's calls straight on to an AudioEngine. It holds only a reference, so the engine
// must outlive it.
class EngineBatchControls : public BatchEngine {
 public:
  explicit EngineBatchControls(AudioEngine& engine) : engine_(engine) {}
  void OutputClose() override { engine_.OutputClose(); }
  void Stop() override { engine_.Stop(); }
  void SetInputName(const std::string& path) override { engine_.SetInputName(path); }
  void OutputOpen(const std::string& target, const std::string& tags_of,
                  std::shared_ptr<const platform::Folder> folder) override {
    // Begin passes an empty `tags_of` when tags are switched off; the file is then opened with a
    // default WavTags.
    if (tags_of.empty()) {
      engine_.OutputOpen(target, WavTags{}, std::move(folder));
    } else {
      engine_.OutputOpenWithSongTags(target, tags_of, std::move(folder));
    }
  }
  void Play() override { engine_.Play(); }
  void SetCores(unsigned cores) override { engine_.SetCores(cores); }

 private:
  AudioEngine& engine_;
};

// The serial of a held file's part name. The WavWriter numbers its own part
// files from 0 in this process; held files count down from the top, so a
// held file never takes the name of a file a writer has open.
unsigned NextHeldSerial() {
  // Static, so every batch in the process draws from the same row, and atomic, so two callers
  // never get the same number: the first gets 4294967295, the next 4294967294.
  static std::atomic<unsigned> next{0xFFFFFFFFu};
  return next--;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` would be found again at every position and the loop would never end.
  if (from.empty()) return;
  // The search goes on behind the text just put in, so a `to` that itself contains `from` is not
  // replaced again.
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
  // Reached only with a value outside the enum.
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
  // A value outside the enum reads as a failure, not as a success.
  return "failed";
}

// Puts the song in front of a reason that does not name it yet: "a.mp3" and "no data" give "a.mp3:
// no data", while a reason that already contains "a.mp3" stays as it is.
std::string SongLine(const std::string& song, const std::string& reason) {
  return reason.find(song) != std::string::npos ? reason : song + ": " + reason;
}

ExportBatch::ExportBatch(std::vector<BatchEngine*> engines, ExportBatchListener& listener)
    : listener_(listener) {
  slots_.reserve(engines.size());
  // One slot for each engine in the order given, so a slot's index is the engine's place in
  // `engines` and the number its events must carry. The pointers are dereferenced here; none may
  // be null.
  for (BatchEngine* engine : engines) slots_.emplace_back(*engine);
}

ExportBatch::~ExportBatch() = default;

// Finds the song's index from its address, so `song` must be the element of songs_ itself. A copy,
// or the temporary Start passes, counts as the output folder.
const OutputName& ExportBatch::Wanted(const BatchSong& song) {
  static const OutputName kOutputFolder{};
  if (songs_.empty() || &song < songs_.data() || &song >= songs_.data() + songs_.size()) {
    return kOutputFolder;  // the output folder itself
  }
  std::optional<OutputName>& wanted = wanted_[static_cast<std::size_t>(&song - songs_.data())];
  // Worked out at the first request and kept, since Begin, FreeName and Commit ask for it again
  // and again for the same song.
  if (!wanted) wanted = WantedOutputName(song.source, song.relative_folder, options_.names);
  return *wanted;
}

// Sets everything back before the first folder is opened, so a finished batch can be followed by
// another. options_ and songs_ come first because Wanted, FolderAt and Fill read them.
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
  begun_.clear();
  // The temporary lies outside songs_, so Wanted gives the output folder, and opening that for the
  // first time clears its leftovers. This comes before the library is loaded from the same folder.
  FolderOf(BatchSong{});  // the output folder's leftovers go first
  if (options_.update) {
    library_ = std::make_unique<WavLibrary>();
    library_->Load(
        options_.output_folder,
        [this](const std::string& warning) { listener_.OnBatchWarning(warning); },
        !options_.dry_run);
  }
  Fill();
  // Fill may settle every song without an engine, as in a dry run, and an empty list starts none.
  // No event would follow then, so the end has to be checked here.
  FinishIfDone();
}

// Only puts the path together, for reports; unlike FolderOf it neither opens nor makes the folder.
std::string ExportBatch::FolderPath(const BatchSong& song) {
  const std::string& folder = Wanted(song).folder;
  return folder.empty() ? options_.output_folder
                        : platform::JoinPath(options_.output_folder, folder);
}

ExportBatch::Folder& ExportBatch::FolderOf(const BatchSong& song) {
  return FolderAt(Wanted(song).folder, /*make=*/!options_.dry_run);
}

// Opens a folder once per batch and returns the same object from then on, so `make` counts only at
// the first call for a path. Afterwards the folder has a handle, is marked missing, or carries the
// error text.
ExportBatch::Folder& ExportBatch::FolderAt(const std::string& relative, bool make) {
  const std::string path = relative.empty() ? options_.output_folder
                                            : platform::JoinPath(options_.output_folder, relative);
  // The folder sits behind a pointer, so its address stays the same while the map grows. Commit
  // relies on this: it holds references to two folders at once and compares them by address.
  std::unique_ptr<Folder>& entry = folders_[path];
  if (entry != nullptr) return *entry;
  entry = std::make_unique<Folder>();
  Folder& folder = *entry;
  folder.path = path;
  // Made where missing, never through a link below the output folder.
  platform::FolderResult opened =
      platform::Folder::Open(options_.output_folder, relative, make, &made_folders_);
  if (opened.ok()) {
    // Shared, since Begin hands the same open folder to the engine with OutputOpen.
    folder.handle = std::make_shared<const platform::Folder>(opened.take());
    if (!options_.dry_run) {  // leftovers of a killed run
      RemoveStalePartFiles(*folder.handle);
      RecoverRetags(*folder.handle);
    }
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
  // Peek takes nothing: the name stays free until Commit claims it for a written song, so a song
  // can be asked about more than once.
  std::string name = folder.names.Peek(wanted);
  // Where files may be replaced, names already on the disk don't matter. Without a handle, as for
  // a missing folder in a dry run, there is nothing to look into.
  if (!(options_.no_clobber || options_.update) || folder.handle == nullptr) return name;
  // A file of that name is left as it is: the song takes the next name.
  while (folder.handle->Stat(name)) {
    // Uses up the name found on the disk, so that the next Peek gives another one.
    folder.names.Claim(wanted);
    name = folder.names.Peek(wanted);
  }
  return name;
}

void ExportBatch::Fill() {
  for (Slot& slot : slots_) {
    // A loop, not a single try: Begin may settle a song at once and leave the slot free for the
    // next one.
    while (slot.entry < 0 && !stopping_ && next_start_ < songs_.size()) {
      // next_start_ has already moved on when Begin runs, so CoresFor sees only the songs after
      // this one. With 10 songs, it is 10 while song 9 begins, and none count as waiting.
      Begin(slot, next_start_++);
      // Moves next_commit_ past songs settled on the spot. If song 0 fails because its folder
      // can't be opened, next_commit_ is 1 before song 1 begins, which may then write straight to
      // its final name.
      CommitInOrder();
    }
  }
}

// Leaves either an entry without an engine and the slot free, or a running entry in the slot. The
// checks go from the cheapest way out to the engine, and each early return must come before
// slot.entry is set.
void ExportBatch::Begin(Slot& slot, std::size_t index) {
  const BatchSong& song = songs_[index];
  Entry& entry = entries_[index];
  entry.report.index = index;
  if (options_.update) {
    // The same song for the same place again in this run: it follows the
    // first one at its turn (CommitInOrder), whatever the number of engines.
    // Decided before the song's name is made, so an unchanged song costs a
    // stat.
    const auto [first, inserted] =
        begun_.emplace(AbsoluteSource(song.source) + '\n' + song.relative_folder, index);
    if (!inserted) {
      // emplace keeps the first song's index, so this points to an earlier entry, whose result is
      // final by the time this one is committed.
      entry.duplicate_of = static_cast<int>(first->second);
      entry.state = Entry::State::kSettled;
      return;
    }
    if (PlanUpdate(entry, song)) return;
  }
  Folder& folder = FolderOf(song);
  if (folder.handle == nullptr && !folder.missing) {
    // A link or a file where a folder should be: nothing is written there.
    entry.report.result = SongResult::kFailed;
    // Without a handle FreeName does not look at the disk, so it can still give the name for the
    // report.
    entry.report.output = platform::JoinPath(folder.path, FreeName(song));
    entry.report.reason = messages::CannotCreateWav(entry.report.output, folder.error);
    entry.state = Entry::State::kSettled;
    return;
  }
  if (options_.no_clobber && !options_.update) {
    // As above, for each folder.
    const auto [first, inserted] = folder.begun.emplace(AbsoluteSource(song.source), index);
    if (!inserted) {
      entry.duplicate_of = static_cast<int>(first->second);
      entry.state = Entry::State::kSettled;
      return;
    }
  }
  if (options_.no_clobber && !options_.update && folder.handle != nullptr) {
    // Read once per folder, and only when a song has to be checked against them.
    if (!folder.records_read) ReadRecords(folder);
    // Skipped only when a WAV written from this very song, under a name
    // the song would take, is still there as it was written.
    const std::string source = AbsoluteSource(song.source);
    const std::optional<platform::FileIdentity> now = platform::IdentifyFile(song.source);
    const std::string wanted = Wanted(song).file;
    const std::vector<ExportRecord>& records = folder.records[source];
    // Goes from the last record back to the first. When the source can't be identified, `now` is
    // empty and no record is tried, so the song is written.
    for (auto it = records.rbegin(); now && it != records.rend(); ++it) {
      // A source whose size or modification time differs from the record is no longer the song
      // that was exported.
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
    // For a known WAV the action is already set and must not be overwritten.
    if (entry.known == nullptr) entry.report.action = SongAction::kWrite;
    entry.state = Entry::State::kSettled;
    return;
  }
  // For a held file this name is provisional: Commit asks again, once the songs before have taken
  // theirs.
  const std::string name = FreeName(song);
  // Straight to the final name only when every song before has settled and
  // no other run may take the name meanwhile (see the header).
  entry.direct = next_commit_ == index && !options_.no_clobber && !options_.update;
  entry.target = platform::JoinPath(
      folder.path,
      entry.direct ? name : PartFileName(name, platform::CurrentProcessId(), NextHeldSerial()));
  entry.report.output = platform::JoinPath(folder.path, name);
  entry.state = Entry::State::kRunning;
  // Set before the engine is called: the event handlers ignore a slot without an entry.
  slot.entry = static_cast<int>(index);
  slot.offset = 0;
  slot.range = 0;
  slot.seconds = 0;
  slot.engine->SetInputName(song.source);
  // The engine reads the tags and the cover on its own thread.
  slot.engine->OutputOpen((options_.cd ? "wav-cd:" : "wav:") + entry.target,
                          options_.tags ? song.source : std::string(), folder.handle);
  slot.cores = CoresFor(slot);
  // The share is worked out once, as the song starts; songs already running keep what they got.
  slot.engine->SetCores(slot.cores);
  slot.song.Begin();
  slot.engine->Play();
  // The slot's number comes from its address, so `slot` must be an element of slots_.
  listener_.OnSongStarted(index, static_cast<int>(&slot - slots_.data()), entry.report.output);
}

unsigned ExportBatch::CoresFor(const Slot& slot) const {
  // While songs wait, every core gets one of its own.
  if (next_start_ < songs_.size()) return 1;
  unsigned taken = 0;
  for (const Slot& other : slots_) {
    if (&other != &slot && other.entry >= 0) taken += other.cores;
  }
  // What the other busy slots have not taken, but at least 1. With 8 cores and two others on 1
  // each, 8 > 3 gives 6; with 7 taken, 8 > 8 fails and gives 1. The comparison also keeps the
  // unsigned subtraction from wrapping.
  return options_.cores > taken + 1 ? options_.cores - taken : 1;
}

// Turns a finished song's outcome into its report and frees the slot, which must hold an entry.
// slot.song has to be read before Fill, which may begin the next song in the same slot.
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
        // Joins the warnings into one line, as in "first; second".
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
    // A song that is still pending here never came to an end, so it counts as cancelled.
    case ExportOutcome::kPending:
    case ExportOutcome::kCancelled:
      report.result = SongResult::kCancelled;
      break;
  }
  entry.state = Entry::State::kSettled;
  // Committing comes before refilling, so that next_commit_ is up to date when Begin decides
  // whether the next song may write directly.
  CommitInOrder();
  Fill();
  FinishIfDone();
}

void ExportBatch::CommitInOrder() {
  // A song still running holds back all behind it. If songs 1 and 2 finish while song 0 runs,
  // nothing is reported; once song 0 settles, all three are committed in a row.
  while (next_commit_ < entries_.size() && entries_[next_commit_].state == Entry::State::kSettled) {
    Entry& entry = entries_[next_commit_];
    Commit(entry);
    ++next_commit_;
    Report(entry);
  }
}

// Gives a settled song its final place at its turn. Names are chosen only here for held files, so
// they follow the order of the list and not the speed of the engines.
void ExportBatch::Commit(Entry& entry) {
  SongReport& report = entry.report;
  const BatchSong& song = songs_[report.index];
  if (entry.duplicate_of >= 0) {
    const SongReport& first = entries_[static_cast<std::size_t>(entry.duplicate_of)].report;
    const bool written =
        first.result == SongResult::kWritten || first.result == SongResult::kDamaged;
    // The repeated song shares the first one's fate: skipped if that was written or planned,
    // otherwise with the same result and reason, so a failure shows for both.
    report.result = written || first.planned ? SongResult::kSkipped : first.result;
    report.action = SongAction::kSkip;
    report.planned = first.planned;
    report.output = first.output;
    report.reason = written || first.planned ? kAlreadyThere : first.reason;
    return;
  }
  if (report.planned || entry.known != nullptr) {
    // Only a known WAV whose audio was decoded anew goes on below; planned songs and the other
    // actions are carried out without an engine's file.
    if (report.planned || report.action != SongAction::kUpdate) {
      CarryOut(entry);
      return;
    }
  }
  const bool written =
      report.result == SongResult::kWritten || report.result == SongResult::kDamaged;
  if (!written) {
    // A skipped song already has the name of the WAV it was skipped for. No name is claimed for
    // the others, so the next song may have it.
    if (report.result != SongResult::kSkipped)
      report.output =
          platform::JoinPath(FolderPath(song), FreeName(song));  // the name it would have had
    return;
  }
  Folder& folder = FolderOf(song);
  const std::string wanted = Wanted(song).file;
  // update: a WAV that keeps its place is replaced where it is.
  KnownWav* known = entry.known;
  // FolderAt returns the same object for the same path, so comparing addresses compares folders.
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
      // Replaces only the song's own earlier WAV, or anything when neither no_clobber nor update
      // is set. Otherwise a name taken since FreeName looked comes back as EEXIST.
      renamed = folder.handle->Rename(held, name, /*replace=*/in_place || !keep_others);
      if (renamed.code() != EEXIST || in_place || !keep_others) break;
      // Another run took the name meanwhile.
      folder.names.Claim(wanted);
      name = FreeName(song);
      path = platform::JoinPath(folder.path, name);
    }
    if (!renamed.ok()) {
      (void)folder.handle->Remove(held);  // the failure below says it all
      // Overrides the engine's success. Duplicates of this song are committed later and therefore
      // see the failure.
      report.result = SongResult::kFailed;
      report.reason = messages::CannotFinishWav(path, platform::SystemErrorText(renamed.code()));
      report.output = path;
      return;
    }
    (void)folder.handle->Sync();  // the WAV is in place whether or not this reaches the disk now
  }
  // Only a song whose file is in place uses up a name; this holds for direct files too.
  folder.names.Claim(wanted);
  report.output = path;
  report.samples = entry.facts.frames;
  report.rate = entry.facts.rate;
  if (known != nullptr && !in_place) {
    // The song's WAV has a new place: the old one goes.
    Folder& old = FolderAt(known->folder, false);
    // The old WAV goes only after the new one is in place, and only while it still matches its
    // record; otherwise it stays.
    if (old.handle != nullptr && RecordHolds(*old.handle, known->record)) {
      report.previous = platform::JoinPath(old.path, known->record.wav_name);
      (void)old.handle->Remove(known->record.wav_name);
      RemoveFolderIfDone(known->folder);
    }
  }
  Record(folder, name, song, report, entry.audio);
}

// Counts a committed song and tells the listener; CommitInOrder calls it once for each entry.
void ExportBatch::Report(Entry& entry) {
  entry.state = Entry::State::kReported;
  SongReport& report = entry.report;
  if (options_.dry_run) report.planned = true;
  ++counts_.settled;
  if (report.result != SongResult::kFailed && report.result != SongResult::kCancelled) {
    ++counts_.actions[static_cast<std::size_t>(report.action)];
  }
  // These wrote no newly decoded audio, so beyond their action only a failure is counted, not
  // written, skipped or seconds.
  if (report.planned || report.action == SongAction::kMove || report.action == SongAction::kRetag) {
    if (report.result == SongResult::kFailed) ++counts_.failed;
    listener_.OnSongSettled(report);
    return;
  }
  switch (report.result) {
    // A damaged song was written as well: one such song adds 1 to both damaged and written.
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

// Called wherever the last piece of work may have ended; it does nothing until no slot is busy and
// every song due is committed. Clearing running_ makes sure the end is reported once.
void ExportBatch::FinishIfDone() {
  if (!running_) return;
  for (const Slot& slot : slots_) {
    if (slot.entry >= 0) return;
  }
  // After Abort only the songs already begun are waited for. With 10 songs and 4 begun, it ends
  // when next_commit_ reaches 4.
  if (next_commit_ < (stopping_ ? next_start_ : songs_.size())) return;
  running_ = false;
  // Songs never begun get no report of their own, only this count: 10 - 4 adds 6.
  if (stopping_) counts_.cancelled += songs_.size() - next_start_;
  // Left out after Abort, when part of the list may never have been looked at.
  if (options_.prune && !stopping_) Prune();
  SyncRecords();
  RemoveEmptyFoldersMade();
  // The output folders are open while the batch runs; closed now, so a
  // drive written to can be ejected while the window stays open.
  folders_.clear();
  library_.reset();
  listener_.OnBatchFinished(counts_);
}

void ExportBatch::RemoveEmptyFoldersMade() {
  // Innermost first; a folder that holds anything stays.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
    const std::size_t slash = it->rfind('/');
    const std::string parent = slash == std::string::npos ? "" : it->substr(0, slash);
    platform::FolderResult opened = platform::Folder::Open(options_.output_folder, parent);
    // For "a/b" the parent is "a" and the name "b". For "a" there is no slash: npos + 1 wraps to
    // 0, so the name is all of "a" and the parent the output folder. A failed removal is ignored.
    if (opened.ok()) (void)opened.value().RemoveFolder(it->substr(slash + 1));
  }
  made_folders_.clear();
}

// Starts no more songs and tells the running ones to stop; those still settle through their
// engines' events. With no slot busy the batch ends right here. A second call does nothing.
void ExportBatch::Abort() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  for (Slot& slot : slots_) {
    if (slot.entry >= 0) slot.song.Abort();
  }
  FinishIfDone();
}

// Settles the busy slots directly instead of waiting for events. A song still pending after
// Abandon is reported as cancelled.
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

// A copy of the slot's state; the index is not checked. The entry is -1 when the slot is idle,
// while offset, range and seconds keep the last song's values.
ExportBatch::SlotView ExportBatch::slot(int index) const {
  const Slot& slot = slots_[static_cast<std::size_t>(index)];
  return {slot.entry, slot.offset, slot.range, slot.seconds};
}

// --- the engines' notifications ----------------------------------------------

void ExportBatch::Handle(const EngineEvent& event) {
  // The handlers index slots_ without a check of their own and rely on this one.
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
    case EngineEvent::Kind::kNotice:
      OnNotice(event.slot, event.text);
      break;
    case EngineEvent::Kind::kWritten:
      OnOutputWritten(event.slot, event.text, event.facts);
      break;
  }
}

void ExportBatch::OnPlayerState(int slot_index, int state) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  const bool settled = slot.song.OnPlayerState(state);
  // An idle slot has entry -1, which Settled would use as an index, so a late notification must
  // stop here.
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
  // Also kept with the song: Settled copies the warnings into the report and, for a damaged song,
  // into its reason.
  slot.song.OnWarning(message);
}

void ExportBatch::OnNotice(int slot_index, const std::string& message) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  // Told, not counted as damage: the audio is whole.
  if (slot.entry >= 0 && slot.song.TakesProgress()) {
    const auto index = static_cast<std::size_t>(slot.entry);
    listener_.OnSongWarning(index, SongLine(songs_[index].source, message));
  }
}

void ExportBatch::OnOutputWritten(int slot_index, const std::string& path, const WavFacts& facts) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  // The file is at the target the engine was given; `path` names it too.
  const bool settled = slot.song.OnOutputWritten(path);
  if (settled && slot.entry >= 0) {
    // Stored before Settled, which may commit the song at once and then reads the sample count and
    // rate from here.
    entries_[static_cast<std::size_t>(slot.entry)].facts = facts;
    Settled(slot);
  }
}

void ExportBatch::OnPosition(int slot_index, unsigned offset, unsigned range) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.offset = offset;
  // A range of 0 becomes 1, so offset / range can be worked out without dividing by zero.
  slot.range = std::max(1u, range);
  listener_.OnSongProgress(static_cast<std::size_t>(slot.entry), slot_index, slot.offset,
                           slot.range);
}

void ExportBatch::OnPositionRange(int slot_index, unsigned range) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  // Only stored for slot(); the listener hears of progress with the next position.
  slot.range = std::max(1u, range);
}

void ExportBatch::OnTimecode(int slot_index, double seconds) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  // Kept for slot() to read; the listener is not told.
  slot.seconds = seconds;
}

}  // namespace spinvert::audio
