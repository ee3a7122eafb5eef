// ProgressThrottle: coalesces the engine's progress before it reaches a
// listener. A position goes out when it moves to another percent of its
// range, a time code when it moves to another second, each at most once per
// interval; forced reports (the start and the end of a song) always go out.
// Positions never go back within a song. Pure: the caller passes the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace spinvert::audio {

class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct TimeCode {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned fractions = 0;  // hundredths of a second
    bool operator==(const TimeCode&) const = default;
  };
  struct Report {
    std::optional<unsigned> position;  // of range()
    std::optional<TimeCode> time;
  };

  explicit ProgressThrottle(std::chrono::milliseconds interval) : interval_(interval) {}

  // A new song: positions of `range` (at least 1) from 0, times from 0 at `rate` Hz.
  void Restart(unsigned range, long rate);
  unsigned range() const { return range_; }

  // `offset` of the range reached after `samples` decoded, at `now`.
  Report Update(unsigned offset, std::int64_t samples, Clock::time_point now, bool force);

 private:
  const std::chrono::milliseconds interval_;
  unsigned range_ = 1;
  long rate_ = 0;
  unsigned last_offset_ = 0;
  unsigned last_percent_ = 0;
  std::int64_t last_second_ = 0;
  Clock::time_point last_position_at_{};
  Clock::time_point last_time_at_{};
};

}  // namespace spinvert::audio
