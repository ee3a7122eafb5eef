// The parts of an ExportBatch that its two source files share: the state
// of a folder, a slot and a song of the list. Private to audio/.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/playlist.h"
#include "audio/export_batch.h"
#include "audio/export_record.h"
#include "platform/folder.h"

namespace spinvert::audio {

struct ExportBatch::Folder {
  std::string path;
  // Opened without following links below the output folder; empty when it
  // could not be, and then `error` says why and every song there fails.
  std::shared_ptr<const platform::Folder> handle;
  std::string error;
  UniqueNames names;  // the names taken in this run, without regard to case
  bool records_read = false;
  bool records_refused = false;  // the record is not a file to trust: not read, not written
  bool records_added = false;    // lines appended in this run, to flush before it finishes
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
  unsigned cores = 1;  // the running song's share of BatchOptions::cores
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

}  // namespace spinvert::audio
