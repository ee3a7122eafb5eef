// The window's analysis queue without the window: a fake collection of rows
// answers its hooks, and steps run from inside a scan stand for the handlers
// Qt's event processing runs meanwhile (add, select, remove, close).
#include "analysis/analysis_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace spinvert {
namespace {

struct Step {
  enum Kind { kAdd, kSelect, kRemove, kClose, kFail } kind;
  std::uint64_t serial = 0;
};
Step Add(std::uint64_t serial) {
  return {Step::kAdd, serial};
}
Step Select(std::uint64_t serial) {
  return {Step::kSelect, serial};
}
Step Remove(std::uint64_t serial) {
  return {Step::kRemove, serial};
}
Step Close() {
  return {Step::kClose};
}
// Only inside a scan: the scan fails once the other steps have run.
Step Fail() {
  return {Step::kFail};
}

struct Scenario {
  const char* name;
  std::vector<Step> start;                            // run one after the other
  std::map<std::uint64_t, std::vector<Step>> during;  // during the row's first scan
  std::vector<Step> on_close;                         // when the close is carried out
  // "measure N", "fill N(M)": row N shown with the figures of row M,
  // "show M", "close" (carried out by the queue), "close now" (not deferred),
  // "failed" (the scan's error reached the caller).
  std::string log;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class Collection {
 public:
  explicit Collection(const Scenario& scenario)
      : during_(scenario.during), on_close_(scenario.on_close) {}

  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::kAdd:
          rows_[step.serial] = std::to_string(step.serial) + ".mp3";
          queue_.Measure(step.serial);
          break;
        case Step::kSelect:
          queue_.Select(step.serial);
          break;
        case Step::kRemove:
          rows_.erase(step.serial);
          break;
        case Step::kClose:
          if (!queue_.DeferClose()) Log("close now");
          break;
        case Step::kFail:
          throw std::runtime_error("scan failed");
      }
    }
  }

  void RunFromOutside(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      try {
        Run({step});
      } catch (const std::runtime_error&) {
        Log("failed");
      }
      EXPECT_FALSE(queue_.IsRunning());
    }
  }

  std::string log;
  int deepest_scan = 0;

 private:
  void Log(const std::string& entry) { log += (log.empty() ? "" : ", ") + entry; }

  AnalysisQueue::Measured Measure(const std::string& path) {
    const std::uint64_t serial = std::stoull(path);
    Log("measure " + std::to_string(serial));
    EXPECT_TRUE(queue_.IsRunning());
    ++depth_;
    deepest_scan = std::max(deepest_scan, depth_);
    const auto steps = during_.extract(serial);
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    if (!steps.empty()) Run(steps.mapped());
    return {static_cast<std::uint32_t>(serial), static_cast<std::int64_t>(serial) * 1000};
  }

  AnalysisQueue queue_{{
      .path_of = [this](std::uint64_t serial) -> std::optional<std::string> {
        const auto row = rows_.find(serial);
        if (row == rows_.end()) return std::nullopt;
        return row->second;
      },
      .measure = [this](const std::string& path) { return Measure(path); },
      .fill_row =
          [this](std::uint64_t serial, const AnalysisQueue::Measured& measured) {
            EXPECT_TRUE(rows_.contains(serial));
            EXPECT_EQ(measured.file_length, static_cast<std::int64_t>(measured.duration) * 1000);
            Log("fill " + std::to_string(serial) + "(" + std::to_string(measured.duration) + ")");
          },
      .show_selected =
          [this](const AnalysisQueue::Measured& measured) {
            Log("show " + std::to_string(measured.duration));
          },
      .close =
          [this] {
            Log("close");
            EXPECT_FALSE(queue_.IsRunning());
            Run(on_close_);
          },
  }};
  std::map<std::uint64_t, std::string> rows_;
  std::map<std::uint64_t, std::vector<Step>> during_;
  std::vector<Step> on_close_;
  int depth_ = 0;
};

class AnalysisQueueTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(AnalysisQueueTest, DrainsInOrderWithoutNestedScans) {
  const Scenario& scenario = GetParam();
  Collection collection(scenario);
  collection.RunFromOutside(scenario.start);
  EXPECT_EQ(collection.log, scenario.log);
  EXPECT_LE(collection.deepest_scan, 1);
}

const Scenario kScenarios[] = {
    {"RowsAddedDuringAScanWaitForIt",
     {Add(1)},
     {{1, {Add(2), Add(3)}}},
     {},
     "measure 1, fill 1(1), measure 2, fill 2(2), measure 3, fill 3(3)"},
    {"SelectionWaitsBehindRowsToMeasure",
     {Add(1)},
     {{1, {Select(1), Add(2)}}},
     {},
     "measure 1, fill 1(1), measure 2, fill 2(2), measure 1, show 1"},
    {"OnlyTheLatestWaitingSelectionCounts",
     {Add(1)},
     {{1, {Add(2), Select(1), Select(2)}}},
     {},
     "measure 1, fill 1(1), measure 2, fill 2(2), measure 2, show 2"},
    {"SelectionWhenIdleIsShownAtOnce",
     {Add(1), Add(2), Select(1)},
     {},
     {},
     "measure 1, fill 1(1), measure 2, fill 2(2), measure 1, show 1"},
    {"RowRemovedDuringItsScanIsNotFilled",
     {Add(1)},
     {{1, {Remove(1), Add(2)}}},
     {},
     "measure 1, measure 2, fill 2(2)"},
    {"RowRemovedWhileWaitingIsSkipped",
     {Add(1)},
     {{1, {Add(2), Add(3), Remove(2)}}},
     {},
     "measure 1, fill 1(1), measure 3, fill 3(3)"},
    {"SelectedRowRemovedWhileWaitingIsNotShown",
     {Add(2), Add(1)},
     {{1, {Select(2), Remove(2)}}},
     {},
     "measure 2, fill 2(2), measure 1, fill 1(1)"},
    {"CloseDuringAScanStopsTheQueueAfterIt",
     {Add(1)},
     {{1, {Close(), Add(2), Select(1)}}},
     {},
     "measure 1, fill 1(1), close"},
    // The window's close clears the selection, which selects again: the
    // queue is idle by then and drains what the close left waiting.
    {"CloseHandlerMayUseTheQueueAgain",
     {Add(1)},
     {{1, {Close(), Add(2)}}},
     {Select(1)},
     "measure 1, fill 1(1), close, measure 2, fill 2(2), measure 1, show 1"},
    {"CloseWhenIdleIsNotDeferred", {Add(1), Close()}, {}, {}, "measure 1, fill 1(1), close now"},
    // A failed scan reaches the caller after a pending close; rows queued
    // meanwhile wait for the next request.
    {"FailedScanEndsTheDrainAndKeepsTheRest",
     {Add(1), Add(3)},
     {{1, {Add(2), Close(), Fail()}}},
     {},
     "measure 1, close, failed, measure 2, fill 2(2), measure 3, fill 3(3)"},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, AnalysisQueueTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// Rows queued with MeasureLater are measured in slices the window
// schedules; a row added with Measure and the selection never wait for one.
TEST(AnalysisQueueSlices, LaterRowsYieldBetweenSlicesAndOthersDoNot) {
  std::string log;
  int schedules = 0;
  int budget = 0;  // rows a slice may still measure
  AnalysisQueue queue({
      .path_of = [](std::uint64_t serial) -> std::optional<std::string> {
        return std::to_string(serial);
      },
      .measure =
          [&](const std::string& path) {
            log += "m" + path + " ";
            return AnalysisQueue::Measured{};
          },
      .fill_row = [](std::uint64_t, const AnalysisQueue::Measured&) {},
      .show_selected = [&](const AnalysisQueue::Measured&) { log += "shown "; },
      .close = [] {},
      .schedule = [&] { ++schedules; },
      .should_yield = [&] { return budget-- <= 0; },
  });
  for (std::uint64_t serial : {1, 2, 3}) queue.MeasureLater(serial);
  EXPECT_EQ(log, "");  // nothing measured before the first slice
  EXPECT_EQ(schedules, 3);
  EXPECT_EQ(queue.Waiting(), 3u);
  budget = 2;
  queue.Resume();
  EXPECT_EQ(log, "m1 m2 ");
  EXPECT_EQ(schedules, 4);  // the slice ran out with a row left
  // A row added now waits behind the later rows, as does the selection.
  queue.Measure(4);
  queue.Select(4);
  EXPECT_EQ(log, "m1 m2 ");
  budget = 10;
  queue.Resume();
  EXPECT_EQ(log, "m1 m2 m3 m4 m4 shown ");
  EXPECT_EQ(queue.Waiting(), 0u);
  queue.Measure(5);  // nothing in front: measured at once
  EXPECT_EQ(log, "m1 m2 m3 m4 m4 shown m5 ");
}

}  // namespace
}  // namespace spinvert
