// The progress throttle: positions by percent and times by second, each at
// most once per interval, forced reports always, positions never back.
#include <gtest/gtest.h>

#include "audio/progress_throttle.h"

namespace spinvert::audio {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressThrottle::Clock;

TEST(ProgressThrottleTest, CoalescesByPercentSecondAndInterval) {
  struct Step {
    Clock::duration at;
    unsigned offset;
    std::int64_t samples;
    bool force;
    std::optional<unsigned> position;  // expected
    std::optional<unsigned> second;    // expected time code, whole seconds
  };
  const Step steps[] = {
      {0ms, 0, 0, true, 0u, 0u},           // the start is forced
      {10ms, 1, 100, false, {}, {}},       // same percent and second
      {20ms, 8, 500, false, {}, {}},       // next percent, but within the interval
      {300ms, 8, 500, false, 8u, {}},      // interval passed: the percent goes out
      {310ms, 4, 500, false, {}, {}},      // never back: still 8, same percent
      {600ms, 20, 1200, false, 20u, 1u},   // a new second too
      {610ms, 400, 1300, true, 400u, 1u},  // the end is forced
  };
  ProgressThrottle throttle(250ms);
  throttle.Restart(400, 1000);
  const Clock::time_point t0{};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count());
    const ProgressThrottle::Report report =
        throttle.Update(step.offset, step.samples, t0 + 1h + step.at, step.force);
    EXPECT_EQ(report.position, step.position);
    ASSERT_EQ(report.time.has_value(), step.second.has_value());
    if (report.time.has_value()) {
      EXPECT_EQ(report.time->seconds, *step.second);
    }
  }
}

TEST(ProgressThrottleTest, TimeCodeSplitsHoursMinutesSecondsAndHundredths) {
  ProgressThrottle throttle(0ms);
  throttle.Restart(100, 44100);
  const std::int64_t samples = (3600 + 2 * 60 + 3) * std::int64_t{44100} + 44100 / 4;
  const auto report = throttle.Update(0, samples, Clock::time_point{} + 1h, true);
  ASSERT_TRUE(report.time.has_value());
  EXPECT_EQ(*report.time, (ProgressThrottle::TimeCode{1, 2, 3, 25}));
}

}  // namespace
}  // namespace spinvert::audio
