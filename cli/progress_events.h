// Carrying engine notifications to a command's main thread, and Ctrl-C.
//
// The engines report on their worker threads; EventListener turns each
// notification into an EngineEvent tagged with the engine's slot number and
// queues it, and the command's main loop takes them in order with
// EventQueue::Wait, which also wakes on Ctrl-C (see InterruptGuard).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine.h"

namespace spinvert::cli {

struct EngineEvent {
  enum class Kind { kState, kPosition, kTimecode, kError, kWarning, kWritten };
  Kind kind;
  int slot = 0;
  int state = 0;
  unsigned offset = 0;
  unsigned range = 0;
  double seconds = 0;       // kTimecode: the play time reached
  std::string text{};       // kError, kWarning: the message; kWritten: the path
  audio::WavFacts facts{};  // kWritten: what the file holds
};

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

// Queues one engine's notifications, tagged with `slot`.
class EventListener : public audio::EngineListener {
 public:
  EventListener(EventQueue& queue, int slot) : queue_(queue), slot_(slot) {}

  void OnNotifyPlayerState(int state) override;
  void OnNotifyInputPosition(unsigned offset, unsigned range) override;
  void OnNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                             unsigned fractions) override;
  void OnNotifyError(const std::string& message) override;
  void OnNotifyWarning(const std::string& message) override;
  void OnNotifyOutputDone(const std::string& path, const audio::WavFacts& facts) override;

 private:
  EventQueue& queue_;
  const int slot_;
};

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
