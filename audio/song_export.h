// SongExport: one song's export on an AudioEngine, from Play to a settled
// result.
//
// The engine reports an export in pieces: warnings while it decodes, state 3
// when the input is decoded (or given up after an error), then the WAV file
// put in place by OutputClose (OnNotifyOutputWritten) or an error while
// doing so. SongExport is that contract written once. A front end starts the
// engine on a song, calls Begin, and hands every notification of that
// engine to the matching On* function; the one that returns true has
// settled the song:
//
//   audio::SongExport song(engine);
//   engine.SetInputName(input);
//   engine.OutputOpen("wav:" + output);
//   song.Begin();
//   engine.Play();
//   ...                                  // on the front end's thread:
//   if (song.OnPlayerState(state)) Done(song.outcome(), song.reason(), song.warnings());
//
// On state 3 it calls the engine's OutputClose, unless an error came first
// (then the song has failed with the first error's text). The song is
// written once the file is in place, with warnings when the engine sent any
// (damaged data skipped, a stream that ends early). An error while closing
// fails it.
//
// Abort stops the engine and closes the output. A song still decoding is
// then *aborting*: if the engine had decoded its last frame before it took
// the Stop, the Close puts the complete file in place and its report
// settles the song as written; otherwise the engine reports nothing more of
// it, and the front end settles it as cancelled with Abandon once the
// engine has carried out every command (the command line after destroying
// its engines; the window starts the next export, whose Begin forgets it).
// Other reports of that song are dropped until the Stop's state 0, also
// when the next song has begun meanwhile. A song whose file was already
// being put in place is settled by that file's report. So a file left
// complete is never left uncounted. Reports after a song has settled
// change nothing.
//
// No threads and no Qt: the front end serialises the notifications (the
// window through queued signals, the command line through its event queue).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spinvert::audio {

class AudioEngine;

// The engine operations a SongExport needs; tests stand in for the engine.
class ExportControls {
 public:
  virtual ~ExportControls() = default;
  virtual void OutputClose() = 0;
  virtual void Stop() = 0;
};

enum class ExportOutcome {
  kPending,              // not begun, decoding, or putting the file in place
  kWritten,              // the WAV file is in place
  kWrittenWithWarnings,  // in place, but the engine warned (see warnings())
  kFailed,               // no WAV file; reason() says why
  kCancelled,            // given up by Abort before it was decoded (see Abandon)
};

class SongExport {
 public:
  // Drives `controls`, which must outlive this object.
  explicit SongExport(ExportControls& controls);
  // Drives `engine` directly; it must outlive this object.
  explicit SongExport(AudioEngine& engine);
  ~SongExport();
  SongExport(SongExport&&) noexcept;
  SongExport& operator=(SongExport&&) noexcept;

  // A new song starts: the result of the last one is forgotten. Call it
  // before the engine's Play. Reports of an aborted song are still dropped.
  void Begin();
  // Stops the engine and closes the output: a partial file is removed, a
  // complete one put in place. A song still decoding is left aborting.
  void Abort();
  // The engine has carried out every command: an aborting (or closing)
  // song whose file was not put in place settles as kCancelled (returns
  // true).
  bool Abandon();

  // The engine's notifications; each returns true when it settled the song.
  bool OnPlayerState(int state);
  bool OnError(const std::string& message);
  void OnWarning(const std::string& message);
  bool OnOutputWritten(const std::string& path);

  // True while position and time reports belong to the song being decoded.
  bool TakesProgress() const;
  bool Settled() const { return outcome_ != ExportOutcome::kPending; }
  // Aborted while decoding, and not yet settled by a file or by Abandon.
  bool Aborting() const { return phase_ == Phase::kAborting; }
  ExportOutcome outcome() const { return outcome_; }
  // The engine's error that failed the song; empty otherwise.
  const std::string& reason() const { return reason_; }
  // The engine's warnings about the song, in the order sent.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  enum class Phase { kIdle, kDecoding, kClosing, kAborting };

  bool Settle(ExportOutcome outcome);

  std::unique_ptr<ExportControls> owned_controls_;
  ExportControls* controls_;
  Phase phase_ = Phase::kIdle;
  bool stopping_ = false;  // Abort's Stop not yet confirmed by state 0
  ExportOutcome outcome_ = ExportOutcome::kPending;
  std::string reason_;
  std::vector<std::string> warnings_;
};

}  // namespace spinvert::audio
