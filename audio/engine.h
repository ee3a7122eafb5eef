// AudioEngine: decodes MPEG audio files to the sound device or to WAV files.
//
// One engine plays one input at a time. Every operation returns at once: it
// is queued for the engine's own worker thread, which alone owns the
// decoder (libmpg123), the device (libout123) and the WAV writer
// (libsndfile). The worker reports back through an EngineListener, in the
// order things happen, from the worker thread; a listener that drives a
// window re-posts them to its own thread.
//
// Playing a song to the device:
//
//   engine.InputOpen("/music/song.mp3");
//   engine.Play();      // state 1, positions and times ..., state 3, state 0
//
// Exporting a song:
//
//   engine.SetInputName("/music/song.mp3");
//   engine.OutputOpen("wav:/out/song.wav");  // or with the song's WavTags
//   engine.Play();      // ... state 3: the whole song has been decoded
//   engine.OutputClose();  // the WAV file appears under its final name
//
// The WAV file is written under a temporary name in the output folder and
// renamed by OutputClose after a complete decode; a stop, a failure or the
// engine's destruction removes the partial file and leaves any older file
// of the final name untouched. Failures (input that cannot be read or is no
// MPEG audio, output that cannot be written, device that cannot be opened)
// are reported by OnNotifyError followed by state 3 and then 0, so a queue
// that advances on state 3 never hangs.
//
// The sound output is the first of PulseAudio, ALSA and the other device
// outputs that opens (audio/output_choice.h); the environment variable
// SPINVERT_AUDIO_OUTPUT names one driver instead ("dummy" discards the sound).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/wav_tags.h"
#include "audio/wav_writer.h"

namespace spinvert::audio {

// Player states reported by OnNotifyPlayerState.
enum PlayerState : int {
  kStateStopped = 0,
  kStatePlaying = 1,
  kStatePaused = 2,
  kStateInputEnded = 3,  // decoded to its end, or given up after an error
};

// Offsets of OnNotifyInputPosition run from 0 to this unless a range is set.
inline constexpr unsigned kDefaultPositionRange = 400;

// Receives the engine's notifications on the worker thread, one at a time.
// Implementations must return quickly and may call the engine's operations
// (which only queue). All methods default to doing nothing.
class EngineListener {
 public:
  virtual ~EngineListener() = default;

  // One of PlayerState.
  virtual void OnNotifyPlayerState(int state) { (void)state; }
  // Decoding progress: `offset` of `range` through the input.
  virtual void OnNotifyInputPosition(unsigned offset, unsigned range) {
    (void)offset;
    (void)range;
  }
  // The range of the offsets that follow, sent when an input starts.
  virtual void OnNotifyInputPositionRange(int range) { (void)range; }
  // Play time reached; `fractions` in hundredths of a second.
  virtual void OnNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                                     unsigned fractions) {
    (void)hours;
    (void)minutes;
    (void)seconds;
    (void)fractions;
  }
  // A failure of the current input, output or device; state 3 follows.
  virtual void OnNotifyError(const std::string& message) { (void)message; }
  // Something worth telling that did not stop decoding (damaged frames
  // skipped, a stream shorter than its header says).
  virtual void OnNotifyWarning(const std::string& message) { (void)message; }
  // Something about the song that leaves its audio whole (a tag frame left
  // out of the WAV's tags); not a warning about the decode.
  virtual void OnNotifyNotice(const std::string& message) { (void)message; }
  // OutputClose has put the complete WAV file in place at `path`.
  virtual void OnNotifyOutputWritten(const std::string& path) { (void)path; }
  // The same, with what the file holds (its frames, rate and channels), so
  // no one opens it again to learn them. The engine sends this one; by
  // default it passes the path on to OnNotifyOutputWritten.
  virtual void OnNotifyOutputDone(const std::string& path, const WavFacts& facts) {
    (void)facts;
    OnNotifyOutputWritten(path);
  }
};

// Thrown by Init (and by any operation of an engine that could not start)
// with one of the texts of audio/messages.h.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// libmpg123 prints a few texts to stderr whatever its quiet flag says
// ("Truncating stereo boundary to sideband limit." for a Layer II frame
// whose joint-stereo bound lies past its last subband, as chance frames in
// garbage often have). The programs call this once at start-up, before
// other threads run, to keep exactly those texts off stderr; what matters
// of the decoder's troubles reaches the listener as warnings.
void KeepDecoderTextsOffStderr();

// For tests (and spinvert-cli under SPINVERT_TEST_SPLIT_PARTS): every song
// decoded to a WAV file that can be split is split into `parts`, whatever
// the cores, with parts as short as a few frames; 0 goes back to the cores.
void ForceSongSplitForTesting(unsigned parts);
// Songs this process has written joined from parts, so a test can tell a
// split decode from one in one piece.
std::uint64_t SongsJoinedFromParts();
// Of those, the songs whose parts wrote their samples into the WAV file
// themselves (the rest kept them in memory until the join).
std::uint64_t SongsJoinedInPlace();

class AudioEngine {
 public:
  // `listener` may be null and must outlive the engine. Position and time
  // notifications come at most once per `notify_interval` each, and
  // positions at most once per percent of the range.
  explicit AudioEngine(EngineListener* listener,
                       std::chrono::milliseconds notify_interval = std::chrono::milliseconds(250));
  // Stops decoding, removes a partial WAV file and joins the worker. Commands
  // queued before are carried out first; nothing is reported for the stop.
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Starts the worker and the decoder; throws EngineError when they cannot
  // start. The other operations call it first, so they throw alike.
  void Init();

  // Makes `path` the input: the next Play decodes it from its start. A song
  // that is playing or paused is stopped first (state 0). The file is opened
  // by Play. SetInputName does the same.
  void InputOpen(const std::string& path);
  void SetInputName(const std::string& path);
  // Stops (state 0 when something was playing) and forgets the input.
  void InputClose();

  // "wav:" + path: decoded audio goes to a new WAV file at path, in the
  // first input's rate and channel count; "wav-cd:" + path writes 44,100 Hz
  // 16-bit stereo instead (resampled, mono on both channels). Without an output, Play goes to
  // the sound device. A song that is playing or paused is stopped first.
  void OutputOpen(const std::string& target);
  // The same, with the tags the WAV file carries after its samples and,
  // when given, the folder of the path opened below an output folder,
  // where the file is made and put in place (WavWriter::Create).
  void OutputOpen(const std::string& target, WavTags tags,
                  std::shared_ptr<const platform::Folder> folder = nullptr);
  // The same, the WAV file carrying the merged tags of the song at
  // `tags_of` (ReadWavTags), read on a thread of their own while the song
  // decodes (audio/pending_wav_tags.h), so a large cover never holds up the
  // caller's thread nor a Stop: a complete file still waiting for them when
  // a Stop comes (or the engine goes) is not put in place. What was left out of them comes as
  // OnNotifyNotice before the file is put in place.
  void OutputOpenWithSongTags(const std::string& target, const std::string& tags_of,
                              std::shared_ptr<const platform::Folder> folder);
  // Puts a completely decoded WAV file in place under its final name
  // (OnNotifyOutputWritten); anything partial is removed. Stops first.
  void OutputClose();

  // Starts decoding the input from its start, or resumes after Pause.
  void Play();
  // Halts at the current position (state 2).
  void Pause();
  // Ends decoding (state 0, never 3) and removes a partial WAV file.
  void Stop();

  // Sets the range of the position offsets for the inputs that follow.
  void SetInputPositionRange(unsigned range);

  // The cores the songs that follow may use (1 unless set). With more, a
  // song decoded to a WAV file is split into as many parts at frame
  // boundaries, decoded side by side and joined in order; the WAV holds
  // exactly the samples of a decode in one piece. Songs whose parts would
  // not be exact (MPEG-2 and 2.5 Layer III, free format, damage or a
  // resync near a cut, a WAV that converts) and short songs stay in one piece.
  void SetCores(unsigned cores);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace spinvert::audio
