/*
 * Limits how often position and time are reported. Each is due when its whole percent or whole
 * second differs from the last one reported, and goes out once interval_ has passed since its own
 * last report; `force` skips both tests.
 */
#include "audio/progress_throttle.h"

#include <algorithm>

namespace spinvert::audio {

void ProgressThrottle::Restart(unsigned range, long rate) {
  // Update divides by range_, so it is at least 1.
  range_ = std::max(1u, range);
  rate_ = rate;
  last_offset_ = 0;
  last_percent_ = 0;
  last_second_ = 0;
}

ProgressThrottle::Report ProgressThrottle::Update(unsigned offset, std::int64_t samples,
                                                  Clock::time_point now, bool force) {
  Report report;
  // A song longer than first thought never makes the position go back.
  offset = std::min(std::max(offset, last_offset_), range_);
  last_offset_ = offset;
  const auto percent = static_cast<unsigned>(std::uint64_t{offset} * 100 / range_);
  const std::int64_t second = rate_ > 0 ? samples / rate_ : 0;
  const bool position_due = force || percent != last_percent_;
  const bool time_due = force || second != last_second_;
  if (position_due && (force || now - last_position_at_ >= interval_)) {
    // Recorded only when reported, so a change held back by the interval stays due.
    last_percent_ = percent;
    last_position_at_ = now;
    report.position = offset;
  }
  if (time_due && (force || now - last_time_at_ >= interval_)) {
    last_second_ = second;
    last_time_at_ = now;
    // Hundredths of a second: 66150 samples at 44100 leave 22050, giving 50.
    const auto fractions = rate_ > 0 ? (samples % rate_) * 100 / rate_ : 0;
    report.time =
        TimeCode{static_cast<unsigned>(second / 3600), static_cast<unsigned>(second / 60 % 60),
                 static_cast<unsigned>(second % 60), static_cast<unsigned>(fractions)};
  }
  return report;
}

}  // namespace spinvert::audio
