// BatchRunner: an audio::ExportBatch on a thread of its own.
//
// A batch makes folders, renames and syncs files, appends record lines,
// reads songs' tags for their names and fingerprints their audio: file work
// that waits on the disk, for hundreds of milliseconds while the kernel
// writes back the WAVs. The window's thread must never wait on it, so the
// window's batch lives on the runner's thread: the engines' reports go
// there straight from their bridges, and every report of the batch comes
// back to the window's thread, queued, for the front end's listener.
//
//   BatchRunner runner(engines, bridges, listener, window_object);
//   runner.Start(run, options, songs);   // on the runner's thread
//   ...                                  // listener.OnSong... on the window's thread
//   runner.Abort();                      // stops the engines; the run's reports end
//
// Reports carry the run they belong to: those of a run that is no longer
// the current one (aborted, or followed by a newer run) are dropped on
// arrival, so none reaches a later run's rows.
#pragma once

#include <QObject>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/export_batch.h"

namespace spinvert {

class EngineBridge;

class BatchRunner : private audio::ExportBatchListener {
 public:
  // The batch drives `engines` (which must outlive the runner) and is fed
  // by `bridges`, the engines' reporting bridges (slot numbers as in
  // `engines`). `listener` is called on `front`'s thread; `failed` there
  // too, with the text of an error that ended one of the batch's calls.
  BatchRunner(std::vector<audio::BatchEngine*> engines, const std::vector<EngineBridge*>& bridges,
              audio::ExportBatchListener& listener, QObject* front,
              std::function<void(const std::string&)> failed);
  // Stops the thread; the batch is gone when this returns, and nothing it
  // reported is delivered after.
  ~BatchRunner() override;
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Begins `run` (a number new for each run) on the runner's thread.
  void Start(std::uint64_t run, audio::BatchOptions options, std::vector<audio::BatchSong> songs);
  // Stops the engines of the current run; its reports are dropped from now.
  void Abort();
  // Returns once the runner's thread has handled everything queued for it
  // before the call (for tests, which then run the window's loop).
  void WaitIdle();

 private:
  // The batch's reports (on the runner's thread), posted to `front`.
  void OnSongStarted(std::size_t index, int slot, const std::string& output) override;
  void OnSongProgress(std::size_t index, int slot, unsigned offset, unsigned range) override;
  void OnSongWarning(std::size_t index, const std::string& message) override;
  void OnSongSettled(const audio::SongReport& report) override;
  void OnBatchWarning(const std::string& message) override;
  void OnWavRemoved(const std::string& wav, const std::string& source) override;
  void OnBatchFinished(const audio::BatchCounts& counts) override;

  // Calls handed from one thread to another: queued under a lock, then run
  // on the receiving object's thread when the event posted for them comes.
  // (The lock, not Qt's event queue, is what orders the hand-over for the
  // thread sanitizer, which cannot see inside Debian's Qt.)
  class Mailbox;
  // Runs `call` on the runner's thread; an error it raises goes to `failed`.
  void OnThread(std::function<void()> call);
  // Runs `call` there later, through the mailbox.
  void ToThread(std::function<void()> call);
  // Posts `report` to the front's thread for the run now running.
  void Post(std::function<void(audio::ExportBatchListener&)> report);

  audio::ExportBatchListener& listener_;
  // Lives on the front's thread; the reports posted to it and not yet
  // delivered go with it.
  std::unique_ptr<Mailbox> front_;
  std::function<void(const std::string&)> failed_;
  QThread thread_;
  std::unique_ptr<Mailbox> host_;  // lives on thread_; receives the engines' reports
  std::unique_ptr<audio::ExportBatch> batch_;
  std::uint64_t batch_run_ = 0;  // the run the batch is on (the runner's thread)
  std::uint64_t front_run_ = 0;  // the run the front takes reports of (front's thread); 0: none
};

}  // namespace spinvert
