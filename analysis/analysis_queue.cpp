/*
 * Requests fill a row deque and a single selection slot, which one drain loop empties. The running
 * flag turns calls made from inside a hook into plain queueing, so the loop looks at both members
 * afresh on each pass. Finish ends a drain, even a throwing one, before a deferred close runs.
 */
#include "analysis/analysis_queue.h"

#include <utility>

namespace spinvert {

AnalysisQueue::AnalysisQueue(Hooks hooks) : hooks_(std::move(hooks)) {}

void AnalysisQueue::Measure(std::uint64_t serial) {
  rows_to_measure_.push_back({serial, false});
  Run();
}

void AnalysisQueue::MeasureLater(std::uint64_t serial) {
  rows_to_measure_.push_back({serial, true});
  // A running drain reaches the new row itself or schedules when it yields, so no Resume is asked
  // for here.
  if (hooks_.schedule && !running_) {
    hooks_.schedule();
  } else if (!hooks_.schedule) {
    Run();
  }
}

void AnalysisQueue::Resume() {
  Run();
}

void AnalysisQueue::Clear() {
  rows_to_measure_.clear();
  row_to_select_.reset();
}

void AnalysisQueue::Select(std::uint64_t serial) {
  row_to_select_ = serial;
  Run();
}

bool AnalysisQueue::DeferClose() {
  if (!running_) return false;
  close_requested_ = true;
  return true;
}

void AnalysisQueue::Run() {
  if (running_) return;  // the caller of the running scan drains the queue
  running_ = true;
  try {
    Drain();
  } catch (...) {
    // A failed scan ends the drain; what is still queued waits for the next.
    Finish();
    throw;
  }
  Finish();
}

void AnalysisQueue::Drain() {
  while (!close_requested_) {
    if (!rows_to_measure_.empty()) {
      const auto [serial, later] = rows_to_measure_.front();
      if (later && hooks_.should_yield && hooks_.schedule && hooks_.should_yield()) {
        // The row is still at the front, so the next drain starts with it.
        hooks_.schedule();
        break;
      }
      rows_to_measure_.pop_front();
      const std::optional<std::string> path = hooks_.path_of(serial);
      if (!path) continue;
      const Measured measured = hooks_.measure(*path);
      // The row may have gone while the scan let other handlers run.
      if (hooks_.path_of(serial)) hooks_.fill_row(serial, measured);
    } else if (row_to_select_) {
      const std::optional<std::string> path = hooks_.path_of(*row_to_select_);
      // Emptied before the scan, so a Select made during it survives for the next pass.
      row_to_select_.reset();
      if (!path) continue;
      hooks_.show_selected(hooks_.measure(*path));
    } else {
      break;
    }
  }
}

void AnalysisQueue::Finish() {
  // Cleared first, so DeferClose called from the close hook returns false.
  running_ = false;
  if (close_requested_) {
    close_requested_ = false;
    hooks_.close();
  }
}

}  // namespace spinvert
