// WavLibrary: what earlier runs wrote below an output folder, from the
// records of every folder there (audio/export_record.h), for a run that
// keeps a WAV library in step with the songs (update, prune).
//
//   audio::WavLibrary library;
//   library.Load("/out", warn);               // every folder below, no links
//   if (KnownWav* known = library.BySource("/music/a.mp3")) ...
//
// Only WAVs still there as their record says count; of several lines for
// one WAV, the last. No Qt, no threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/export_record.h"

namespace spinvert::audio {

struct KnownWav {
  std::string folder;  // below the output folder, "/"-separated; "" for itself
  ExportRecord record;
  bool claimed = false;  // taken by a song of this run (kept, moved, replaced)
};

class WavLibrary {
 public:
  // Reads the records below `root` (folders reached without following
  // links, at most 32 deep). `warn` receives a text for each record that is
  // not used or has lines that are not. With `repair`, WAVs whose retag was
  // killed are put back first (RecoverRetags), so their records hold.
  void Load(const std::string& root, const std::function<void(const std::string&)>& warn,
            bool repair = true);

  // The WAV last written from the song at `source` (absolute) that no song
  // of this run has claimed; null when none.
  KnownWav* BySource(const std::string& source);
  // A WAV written from a song with this audio fingerprint whose song is gone
  // from where it was (moved or renamed), not claimed; null when none.
  KnownWav* MovedAway(const std::string& audio);
  // The WAVs, not claimed, whose song was below one of `roots` (absolute
  // folders, or songs) and is gone.
  std::vector<KnownWav*> Gone(const std::vector<std::string>& roots);

  std::vector<KnownWav>& wavs() { return wavs_; }

 private:
  std::vector<KnownWav> wavs_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_source_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_audio_;
};

// True when nothing is at `path` any more (the system says so: a song on
// a drive that cannot be read is not gone).
bool SourceIsGone(const std::string& path);

}  // namespace spinvert::audio
