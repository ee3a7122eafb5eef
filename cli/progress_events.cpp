/*
 * Hands engine events from worker threads to a command's loop through a locked queue, and turns
 * interrupts into a flag which that loop polls. The flag is shared by the whole process, whichever
 * guard is alive.
 */
#include "cli/progress_events.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace spinvert::cli {

namespace {

std::atomic<bool> g_interrupted{false};
void OnInterrupt() {
  g_interrupted.store(true);
}

}  // namespace

void EventQueue::Push(EngineEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

std::vector<EngineEvent> EventQueue::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before sleeping, so events already queued return at once. After a
  // timeout the result is empty.
  ready_.wait_for(lock, timeout, [this] { return !events_.empty(); });
  std::vector<EngineEvent> taken(std::make_move_iterator(events_.begin()),
                                 std::make_move_iterator(events_.end()));
  events_.clear();
  return taken;
}

audio::EngineEventRelay QueueingRelay(EventQueue& queue, int slot) {
  // The relay holds the queue by reference, so the queue must outlive it.
  return audio::EngineEventRelay(slot,
                                 [&queue](EngineEvent event) { queue.Push(std::move(event)); });
}

InterruptGuard::InterruptGuard() {
  // Cleared before the handler is set; the other way round could wipe out an interrupt that had
  // just arrived.
  g_interrupted.store(false);
  platform::CatchInterrupts(OnInterrupt);
}

InterruptGuard::~InterruptGuard() {
  platform::ReleaseInterrupts();
}

bool InterruptGuard::Interrupted() {
  return g_interrupted.load();
}

bool StderrIsTerminal() {
  const char* term = std::getenv("TERM");
  // An unset TERM does not count against the terminal; only "dumb" does.
  return platform::StandardErrorIsTerminal() && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

int TerminalColumns() {
  const int columns = platform::TerminalColumns();
  return columns > 0 ? columns : 80;
}

std::string ClockText(double seconds) {
  // Rounds to the nearest second: 59.6 becomes 60 and shows "1:00", and 3725.2 shows "1:02:05".
  // Negative times show "0:00".
  const auto total = static_cast<long long>(seconds < 0 ? 0 : seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace spinvert::cli
