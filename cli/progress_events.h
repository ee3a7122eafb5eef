// Carrying engine notifications to a command's main thread, and Ctrl-C.
//
// The engines report on their worker threads; their relays
// (audio::EngineEventRelay) queue each notification as an EngineEvent
// tagged with the engine's slot number, and the command's main loop takes
// them in order with EventQueue::Wait, which also wakes on Ctrl-C (see
// InterruptGuard).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine_event.h"

namespace spinvert::cli {

using audio::EngineEvent;

class EventQueue {
 public:
  void Push(EngineEvent event);
  // The events queued so far; waits up to `timeout` when there are none.
  std::vector<EngineEvent> Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EngineEvent> events_;
};

// The relay of one engine of `slot`, queueing its events on `queue`.
audio::EngineEventRelay QueueingRelay(EventQueue& queue, int slot);

// Catches SIGINT and SIGTERM while alive, so a command can stop its engines
// (which removes partial files) instead of dying; restores the previous
// handlers on destruction.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool Interrupted();
};

// True when stderr is a terminal that understands cursor movement.
bool StderrIsTerminal();

// Columns of the terminal on stderr (80 when unknown).
int TerminalColumns();

// "1:02:03" or "2:03" for a number of seconds.
std::string ClockText(double seconds);

}  // namespace spinvert::cli
