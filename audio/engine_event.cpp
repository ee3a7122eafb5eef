/*
 * Each override fills just the fields its kind uses, leaves the others at EngineEvent's defaults
 * and calls the sink before returning, so a slow sink holds up the thread that notifies. Text and
 * facts are copied into the event, which may therefore outlive the call's arguments. The sink must
 * hold a callable, since calling an empty std::function throws.
 */
#include "audio/engine_event.h"

#include <algorithm>
#include <utility>

namespace spinvert::audio {

void EngineEventRelay::OnNotifyPlayerState(int state) {
  sink_({.kind = EngineEvent::Kind::kState, .slot = slot_, .state = state});
}

void EngineEventRelay::OnNotifyInputPosition(unsigned offset, unsigned range) {
  sink_({.kind = EngineEvent::Kind::kPosition, .slot = slot_, .offset = offset, .range = range});
}

void EngineEventRelay::OnNotifyInputPositionRange(int range) {
  // Clamped before the cast: -1 would otherwise turn into a huge unsigned range.
  sink_({.kind = EngineEvent::Kind::kPositionRange,
         .slot = slot_,
         .range = static_cast<unsigned>(std::max(0, range))});
}

void EngineEventRelay::OnNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                                             unsigned fractions) {
  // Widening hours first makes the whole sum 64-bit, so long times don't wrap. 1:02:03.45 gives
  // ((60 + 2) * 60 + 3) * 100 + 45 = 372345, which EngineEvent's accessors split back into 1, 2, 3
  // and 45.
  const std::int64_t hundredths =
      ((std::int64_t{hours} * 60 + minutes) * 60 + seconds) * 100 + fractions;
  sink_({.kind = EngineEvent::Kind::kTimecode, .slot = slot_, .hundredths = hundredths});
}

void EngineEventRelay::OnNotifyError(const std::string& message) {
  sink_({.kind = EngineEvent::Kind::kError, .slot = slot_, .text = message});
}

void EngineEventRelay::OnNotifyWarning(const std::string& message) {
  sink_({.kind = EngineEvent::Kind::kWarning, .slot = slot_, .text = message});
}

void EngineEventRelay::OnNotifyNotice(const std::string& message) {
  sink_({.kind = EngineEvent::Kind::kNotice, .slot = slot_, .text = message});
}

void EngineEventRelay::OnNotifyOutputDone(const std::string& path, const WavFacts& facts) {
  sink_({.kind = EngineEvent::Kind::kWritten, .slot = slot_, .text = path, .facts = facts});
}

}  // namespace spinvert::audio
