// ExportBatch: a whole export, from a list of songs to WAV files in an
// output folder, one SongExport per engine ("slot").
//
// Both front ends hand their songs to an ExportBatch and forward every
// notification of its engines to it; it keeps the queue, decides the
// output names, removes what killed runs left, counts, and reports each
// song once, in the order of the list, through an ExportBatchListener:
//
//   audio::ExportBatch batch({&engine_a, &engine_b}, listener);
//   batch.Start(options, songs);     // starts a song on each slot
//   ...                              // on the front end's thread, each
//   batch.Handle(event);             // EngineEvent of the engines' relays
//   ...                              // until listener.OnBatchFinished
//
// Names. A song takes its WAV name (the wanted name, numbered " (2)",
// " (3)", ... within its folder) only when it is written, so a song the
// engine refuses takes none and a later song of the same name keeps the
// plain one. A song's name is therefore decided once it and every song
// before it in the list have settled. A song started when that is already
// so (always with one slot) is written straight to its final name; any
// other is written to a hidden held file (a part-file name, so a killed
// run's leftovers are removed like any part file) and renamed to its final
// name when its turn comes. The judgement is the engine's own: nothing is
// scanned twice.
//
// Records. Beside the WAV files of each folder, ".spinvert-sources" holds a
// line per WAV written (audio/export_record.h): its name, the song's
// absolute path, size and modification time, the WAV's size and
// modification time, the song's audio fingerprint and the key of the
// options it was made with. With no_clobber a song is skipped only when a
// record names it and the WAV of that record is still there, unchanged;
// any other song is written under the next name that is free in the
// folder, so a WAV of another song is never taken for this one's. A WAV
// moved, replaced or touched by hand no longer matches its record and is
// written again. Lines are appended in one write each and flushed to the
// disk before the batch reports its end.
//
// Update. With update the batch reads the records of every folder below
// the output folder first (audio/wav_library.h) and finds each song's WAV
// there: a song unchanged since (a stat is enough) is skipped; one whose
// audio is the same but whose tags changed gets new tag chunks on its WAV,
// without a decode (audio/wav_retag.h); one found under a new path with
// the audio of a WAV whose song is gone has that WAV moved to its new name;
// any other change is decoded again into its WAV's name, replacing it in
// one step. A WAV whose name or folder the options or tags now make
// different is moved, or written anew and the old one removed. Moves and
// retags are carried out in the order of the list, as names are taken.
// With prune, once every song has settled, the WAVs whose recorded song
// was below one of prune_roots and is gone are removed, then the folders
// that held nothing else. With dry_run the batch decides all of this and
// reports it, and makes, writes, moves and removes nothing.
//
// Abort stops every slot. A song whose engine had already decoded its last
// frame still has its file put in place and is reported as written; the
// others settle as cancelled when the front end calls EnginesStopped, once
// its engines have carried out every command (a destroyed engine has).
//
// Threads: none of its own. The engines report on their worker threads;
// each front end brings those reports to the one thread it calls the batch
// on (the command line its main thread, through its event queue; the
// window a thread of the batch's own, app/batch_runner.h, through its
// EngineBridges' queued signals) and calls the batch only there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/engine_event.h"
#include "audio/output_namer.h"
#include "audio/song_export.h"
#include "audio/wav_library.h"
#include "audio/wav_tags.h"
#include "audio/wav_writer.h"
#include "platform/folder.h"

namespace spinvert::audio {

class AudioEngine;

// The engine operations a batch needs; tests stand in for the engine.
class BatchEngine : public ExportControls {
 public:
  virtual void SetInputName(const std::string& path) = 0;
  // `folder` is the folder of the target's path, opened below the output
  // folder: the engine makes and renames the file there. `tags_of` names
  // the song whose merged tags the WAV carries, read by the engine's worker
  // ("" for a bare WAV).
  virtual void OutputOpen(const std::string& target, const std::string& tags_of,
                          std::shared_ptr<const platform::Folder> folder) = 0;
  virtual void Play() = 0;
  // The cores the next song may use (AudioEngine::SetCores).
  virtual void SetCores(unsigned cores) { (void)cores; }
};

// A BatchEngine that drives `engine`, which must outlive it.
std::unique_ptr<BatchEngine> BatchEngineFor(AudioEngine& engine);

// One song of the list.
struct BatchSong {
  std::string source;           // the song's path
  std::string relative_folder;  // where it lies below its input ("" for a song named alone)
  std::int64_t size = 0;        // bytes, for the progress of the whole batch
};

struct BatchOptions {
  std::string output_folder;
  NameOptions names;        // how each song's folder and file name are made (audio/output_namer.h)
  bool cd = false;          // "wav-cd:": 44,100 Hz 16-bit stereo
  bool no_clobber = false;  // skip songs whose recorded WAV is there; never replace a file
  bool tags = true;     // each WAV carries its song's merged tags (only a regular file's are read)
  bool update = false;  // keep the WAVs of earlier runs in step with their songs (see above)
  bool prune = false;   // remove the WAVs whose song is gone from below prune_roots
  std::vector<std::string> prune_roots;  // absolute folders (or songs) this run covers
  bool dry_run = false;                  // decide and report, change nothing
  // The cores the export may use (its job count); a song begun when no
  // song is left to begin gets the cores no running song uses, and is
  // split across them. 0: one per slot.
  unsigned cores = 0;
};

enum class SongResult { kWritten, kDamaged, kFailed, kSkipped, kCancelled };

// What a run does with a song's WAV (or, for kRemove, with a WAV whose song
// is gone).
enum class SongAction { kWrite, kUpdate, kRetag, kMove, kSkip, kRemove };
inline constexpr std::size_t kSongActions = 6;

// A settled song, as both front ends report it.
struct SongReport {
  std::size_t index = 0;  // in the list
  SongResult result = SongResult::kFailed;
  std::string output;  // the WAV's path; for a failed or cancelled song the name it would have had
  std::string reason;  // why it failed, its warnings joined by "; ", or kAlreadyThere
  std::vector<std::string> warnings;
  std::int64_t samples = 0;  // frames in the WAV
  int rate = 0;
  SongAction action = SongAction::kWrite;  // what was done (or, in a dry run, would be)
  std::string previous;                    // the WAV it replaced or moved when that was elsewhere
  bool planned = false;                    // a dry run's: nothing was changed
  double seconds() const { return rate > 0 ? static_cast<double>(samples) / rate : 0; }
};

inline constexpr const char* kAlreadyThere = "already there";
inline constexpr const char* kUpToDate = "up to date";

// The word for `result` in reports and JSON: written, damaged, failed,
// skipped, cancelled.
const char* ResultWord(SongResult result);
// The word for `action`: write, update, retag, move, skip, remove.
const char* ActionWord(SongAction action);
// One line naming a song and what happened to it: the engine's texts name
// the song already, most of the time.
std::string SongLine(const std::string& song, const std::string& reason);

struct BatchCounts {
  std::size_t songs = 0;    // in the list
  std::size_t settled = 0;  // reported so far
  std::size_t written = 0;  // WAV files in place, damaged ones included
  std::size_t damaged = 0;  // written with the engine's warnings
  std::size_t failed = 0;
  std::size_t skipped = 0;
  std::size_t cancelled = 0;               // given up by Abort, or never begun
  double audio_seconds = 0;                // of the WAV files written
  std::size_t actions[kSongActions] = {};  // settled songs and removed WAVs by SongAction
  std::size_t of(SongAction action) const { return actions[static_cast<std::size_t>(action)]; }
};

class ExportBatchListener {
 public:
  virtual ~ExportBatchListener() = default;
  // Song `index` begins on `slot`; `output` is the name it will have if
  // it and the songs before it are written as expected.
  virtual void OnSongStarted(std::size_t index, int slot, const std::string& output) {
    (void)index;
    (void)slot;
    (void)output;
  }
  // Song `index` on `slot` is `offset` of `range` through its input (the
  // engine's position report, once it is known to be that song's).
  virtual void OnSongProgress(std::size_t index, int slot, unsigned offset, unsigned range) {
    (void)index;
    (void)slot;
    (void)offset;
    (void)range;
  }
  // A warning of the engine about song `index`, as it comes.
  virtual void OnSongWarning(std::size_t index, const std::string& message) {
    (void)index;
    (void)message;
  }
  // Song `index` has settled; reports come in the order of the list.
  virtual void OnSongSettled(const SongReport& report) { (void)report; }
  // Something about the output folder that the user should know, not tied
  // to one song (a record that is not used, lines of it ignored).
  virtual void OnBatchWarning(const std::string& message) { (void)message; }
  // A WAV whose song (`source`) is gone was removed (in a dry run: would be).
  virtual void OnWavRemoved(const std::string& wav, const std::string& source) {
    (void)wav;
    (void)source;
  }
  // Every song has been reported (or cancelled).
  virtual void OnBatchFinished(const BatchCounts& counts) { (void)counts; }
};

class ExportBatch {
 public:
  // The engines must outlive their use: the batch calls them from Start
  // until Abort, never from EnginesStopped on.
  ExportBatch(std::vector<BatchEngine*> engines, ExportBatchListener& listener);
  ~ExportBatch();
  ExportBatch(const ExportBatch&) = delete;
  ExportBatch& operator=(const ExportBatch&) = delete;

  // Begins a run (a new one after a finished or aborted one): removes the
  // output folder's stale part files and starts a song on each slot.
  void Start(BatchOptions options, std::vector<BatchSong> songs);
  // Stops every slot; queued songs are not begun.
  void Abort();
  // The engines have carried out every command: aborted songs whose file
  // was not put in place settle as cancelled, and the batch finishes.
  void EnginesStopped();

  // A report of the engine of `event.slot`, on the front end's thread.
  void Handle(const EngineEvent& event);

  bool Running() const { return running_; }
  const BatchCounts& counts() const { return counts_; }
  const BatchOptions& options() const { return options_; }
  const std::vector<BatchSong>& songs() const { return songs_; }

  // What a slot is doing, for live displays.
  struct SlotView {
    int song = -1;  // index in the list; -1: idle
    unsigned offset = 0;
    unsigned range = 0;  // 0 until the engine says
    double seconds = 0;  // play time decoded
  };
  SlotView slot(int index) const;
  int slot_count() const;

 private:
  struct Slot;
  struct Entry;
  struct Folder;

  void OnPlayerState(int slot, int state);
  void OnError(int slot, const std::string& message);
  void OnWarning(int slot, const std::string& message);
  void OnNotice(int slot, const std::string& message);
  void OnOutputWritten(int slot, const std::string& path, const WavFacts& facts);
  void OnPosition(int slot, unsigned offset, unsigned range);
  void OnPositionRange(int slot, unsigned range);
  void OnTimecode(int slot, double seconds);

  void Fill();
  void Begin(Slot& slot, std::size_t index);
  // The cores a song begun on `slot` now may use.
  unsigned CoresFor(const Slot& slot) const;
  void Settled(Slot& slot);
  void CommitInOrder();
  void Commit(Entry& entry);
  void Report(Entry& entry);
  void FinishIfDone();
  // Removes the folders this run made that stayed empty (every song meant
  // for them failed or was cancelled).
  void RemoveEmptyFoldersMade();
  // Where `song` wants its WAV (audio/output_namer.h), made once a run.
  const OutputName& Wanted(const BatchSong& song);
  Folder& FolderOf(const BatchSong& song);
  Folder& FolderAt(const std::string& relative, bool make);
  void ReadRecords(Folder& folder);
  // update: what to do with the song's WAV of an earlier run; true when the
  // song needs no engine (skipped now, or moved or retagged at its turn).
  bool PlanUpdate(Entry& entry, const BatchSong& song);
  // Moves or retags the WAV of a planned entry (at its turn in the list).
  void CarryOut(Entry& entry);
  // The record line for `name` in `folder`, written from `song`.
  void Record(Folder& folder, const std::string& name, const BatchSong& song, SongReport& report,
              const std::string& audio);
  std::string KeyOf(const BatchSong& song) const;
  // Flushes the records this run added to, before it reports its end.
  void SyncRecords();
  void Prune();
  // Removes the folder `relative` and those above it while they hold
  // nothing but a record none of whose WAVs is there.
  void RemoveFolderIfDone(std::string relative);
  // The record of `folder` is not trusted: not read, not written, and why.
  void RefuseRecord(Folder& folder, const std::string& reason);
  std::string FolderPath(const BatchSong& song);
  // The next name free for `song` in its folder (not taking it).
  std::string FreeName(const BatchSong& song);

  std::vector<Slot> slots_;
  ExportBatchListener& listener_;
  BatchOptions options_;
  std::vector<BatchSong> songs_;
  std::vector<std::optional<OutputName>> wanted_;  // by song, once asked
  std::vector<Entry> entries_;
  std::map<std::string, std::unique_ptr<Folder>> folders_;
  std::unique_ptr<WavLibrary> library_;                 // update and prune: what earlier runs wrote
  std::unordered_map<std::string, std::size_t> begun_;  // update: song and place -> first entry
  std::vector<std::string> made_folders_;  // below the output folder, in the order made
  std::size_t next_start_ = 0;
  std::size_t next_commit_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  BatchCounts counts_;
};

}  // namespace spinvert::audio
