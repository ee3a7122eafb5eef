// AnalysisQueue: the work waiting for the window's one analyser.
//
// The analyser lets the event loop run while it searches a file, so the
// window's handlers can run in the middle of a scan and ask for more
// analysis. A second scan must never start meanwhile: a request made while
// the queue is being drained only queues, and the caller that started the
// drain measures everything in order before it returns.
//
// Rows are known by serial number only; the window answers through Hooks.
// Rows to measure come first, in the order they were added; then the row to
// select, of which only the latest request counts. A row removed before or
// during its scan is skipped. A close asked for during a drain stops it
// after the running scan, and the close is carried out once the drain has
// returned (IsRunning() is false by then).
//
//   AnalysisQueue queue({...});
//   queue.Measure(serial);          // a row was added
//   queue.Select(serial);           // a row was selected
//   queue.MeasureLater(serial);     // a row of a folder: measured in a later slice
//   queue.Resume();                 // from the `schedule` hook's timer
//
// Rows queued with MeasureLater are measured in slices: before each such
// row the drain asks `should_yield` and, when told to, asks `schedule` for
// a later Resume and returns, so the event loop runs between slices. Rows
// queued with Measure and the selection never wait for a slice.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace spinvert {

class AnalysisQueue {
 public:
  struct Measured {
    std::uint32_t duration = 0;
    std::int64_t file_length = 0;
  };

  struct Hooks {
    // The row's path, or nothing once the row is gone.
    std::function<std::optional<std::string>(std::uint64_t serial)> path_of;
    // Runs the scan; may run other handlers, which may call back into the queue.
    std::function<Measured(const std::string& path)> measure;
    // Shows a measured row; called only while the row is still there.
    std::function<void(std::uint64_t serial, const Measured&)> fill_row;
    // Shows the measurement of the selected row.
    std::function<void(const Measured&)> show_selected;
    // Carries out a close that DeferClose put off.
    std::function<void()> close;
    // Optional: asks for Resume() to be called soon (from the event loop).
    std::function<void()> schedule{};
    // Optional: true when the running drain should stop for now.
    std::function<bool()> should_yield{};
  };

  explicit AnalysisQueue(Hooks hooks);

  // Queues a new row and drains the queue unless a drain is running.
  void Measure(std::uint64_t serial);
  // Queues a new row without draining; `schedule` is asked for a Resume.
  void MeasureLater(std::uint64_t serial);
  // Drains what waits unless a drain is running (see MeasureLater).
  void Resume();
  // Drops every row waiting to be measured and the waiting selection.
  void Clear();
  // Rows waiting to be measured.
  std::size_t Waiting() const { return rows_to_measure_.size(); }
  // Makes `serial` the row to select, replacing one still waiting, and
  // drains the queue unless a drain is running.
  void Select(std::uint64_t serial);
  // True when a drain is running: the close is remembered and carried out
  // when the drain ends. False: nothing runs, the caller closes now.
  bool DeferClose();

  // True while the queue is being drained (a scan may be running).
  bool IsRunning() const { return running_; }

 private:
  void Run();
  void Drain();
  void Finish();

  Hooks hooks_;
  struct QueuedRow {
    std::uint64_t serial;
    bool later;  // queued by MeasureLater: the drain may yield before it
  };
  std::deque<QueuedRow> rows_to_measure_;
  std::optional<std::uint64_t> row_to_select_;
  bool running_ = false;
  bool close_requested_ = false;
};

}  // namespace spinvert
