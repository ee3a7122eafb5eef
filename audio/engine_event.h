// EngineEvent: one engine notification as a value, and the one relay that
// makes them.
//
// An engine reports on its worker thread through an EngineListener. The
// front ends need those reports on their own threads, so they travel as
// values: EngineEventRelay turns each notification into an EngineEvent
// tagged with the engine's slot and hands it to a sink (the command line's
// queue, the window's queued signal). On the front end's thread the event
// goes to whoever handles it as it is (ExportBatch::Handle, the player's
// display), never re-split into calls:
//
//   audio::EngineEventRelay relay(slot, [&queue](audio::EngineEvent event) {
//     queue.Push(std::move(event));
//   });
//   audio::AudioEngine engine(&relay);
//   ...                                  // on the front end's thread:
//   batch.Handle(event);
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "audio/engine.h"
#include "audio/wav_writer.h"

namespace spinvert::audio {

struct EngineEvent {
  enum class Kind {
    kState,          // `state`: one of PlayerState
    kPosition,       // `offset` of `range` through the input
    kPositionRange,  // `range` of the offsets that follow
    kTimecode,       // `hundredths` of a second of play time reached
    kError,          // `text`: a failure of the input, output or device; state 3 follows
    kWarning,        // `text`: something that did not stop decoding
    kNotice,         // `text`: something about the song that leaves its audio whole
    kWritten,        // `text`: the path of the WAV file put in place; `facts`: what it holds
  };
  Kind kind = Kind::kState;
  int slot = 0;  // which engine of the front end's
  int state = 0;
  unsigned offset = 0;
  unsigned range = 0;
  std::int64_t hundredths = 0;
  std::string text{};
  WavFacts facts{};

  double seconds() const { return static_cast<double>(hundredths) / 100.0; }
  // The play time as hours, minutes, seconds and hundredths.
  unsigned hours() const { return static_cast<unsigned>(hundredths / 360000); }
  unsigned minutes() const { return static_cast<unsigned>(hundredths / 6000 % 60); }
  unsigned whole_seconds() const { return static_cast<unsigned>(hundredths / 100 % 60); }
  unsigned fractions() const { return static_cast<unsigned>(hundredths % 100); }
};

// The listener an engine reports to: each notification goes to `sink` as
// an EngineEvent of `slot`, on the engine's worker thread.
class EngineEventRelay : public EngineListener {
 public:
  using Sink = std::function<void(EngineEvent)>;
  EngineEventRelay(int slot, Sink sink) : slot_(slot), sink_(std::move(sink)) {}

  void OnNotifyPlayerState(int state) override;
  void OnNotifyInputPosition(unsigned offset, unsigned range) override;
  void OnNotifyInputPositionRange(int range) override;
  void OnNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                             unsigned fractions) override;
  void OnNotifyError(const std::string& message) override;
  void OnNotifyWarning(const std::string& message) override;
  void OnNotifyNotice(const std::string& message) override;
  void OnNotifyOutputDone(const std::string& path, const WavFacts& facts) override;

 private:
  const int slot_;
  Sink sink_;
};

}  // namespace spinvert::audio
