// SongIntake: how songs enter the collection and how its rows are measured.
//
// A path (the add dialog, a drop, the command line, a playlist line) goes to
// AddSong: a folder is walked, anything but an MPEG audio file is refused
// with a box, and a song gets a row that is measured at once. A folder goes
// to a FolderWalker (analysis/folder_walker.h); each walk's end is brought
// to the window's thread as a queued call, and finished walks join in the
// order they were asked for, their rows added five hundred to a turn of
// the event loop and measured later in slices of about 30 ms, so the window
// answers while thousands of rows join and are measured. Their problems (loops, unreadable folders)
// are shown in one box. A song given while a walk is pending waits behind it (FolderWalker::Pass),
// so songs join in the order they and the folders were given.
//
// The measuring goes through one AnalysisQueue: the window's one analyser
// never runs two scans, also when a scan lets other handlers run. The
// window gives the scan itself (`measure`) and shows what the intake
// reports through its signals.
//
//   SongIntake intake(songs, ui, window, [&](const std::string& path) { return Scan(path); });
//   intake.AddSong(path);           // or AddFolder(folder)
//   intake.MeasureSelected(serial);  // the selected row's WAV size
//   intake.Abandon();                // a close: walks and queued work dropped
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "analysis/analysis_queue.h"
#include "analysis/folder_walker.h"

class QWidget;

namespace spinvert {

class SongCollection;
class UiServices;

class SongIntake : public QObject {
  Q_OBJECT

 public:
  // Scans one song with the window's analyser.
  using Measure = std::function<AnalysisQueue::Measured(const std::string& path)>;

  // Boxes are shown over `window`, which a deferred close closes.
  SongIntake(SongCollection& songs, UiServices& ui, QWidget* window, Measure measure);
  ~SongIntake() override;

  // A folder is walked (AddFolder); a song gets a row and is measured now;
  // anything else is refused with a box. `path` is kept byte for byte.
  void AddSong(const std::string& path);
  // Every song beneath `folder` by the folder rules (song_folder.h).
  void AddFolder(const QString& folder);
  // Stop Adding: the walks stop and what they found is dropped; rows of
  // walks that ended before stay, and so do their measurements. Songs
  // named after a stopped folder join now.
  void StopAdding();
  // Before the collection is cleared or rows removed: the walks stop and
  // the songs waiting behind them are dropped, so nothing joins afterwards.
  void DropPending();
  // Measures the selected row; only the latest waiting selection counts.
  void MeasureSelected(std::uint64_t serial);
  // A close: queued measurements and walks are dropped, and a running scan
  // ends at the pump's next turn (Abandoned).
  void Abandon();

  // True once a close asked a running scan to end.
  bool Abandoned() const { return abandoned_; }
  // True while a folder is walked (rows waiting to be measured do not count).
  bool IsAddingFolder() const { return walker_.Pending() > 0 || !joining_.empty(); }
  // Folder walk threads still running, stopped ones included.
  int FolderWalksRunning() const { return static_cast<int>(walker_.Running()); }
  // True while the queue is being drained (a scan may be running).
  bool IsAnalysing() const { return analyses_.IsRunning(); }
  // Rows waiting to be measured.
  std::size_t Waiting() const { return analyses_.Waiting(); }

 signals:
  // Rows were added or measured: the count shown follows.
  void CountChanged();
  // The selected row's size in bytes, measured.
  void SelectedMeasured(qint64 file_length);
  // A walk began or the walks ended, or a slice of measuring ran: the
  // commands and Stop Adding follow.
  void StateChanged();

 private:
  AnalysisQueue::Hooks AnalysisHooks();
  void ScheduleAnalysis();
  // Takes the walks that have ended, in the order asked for.
  void TakeWalks();
  // Queues a TakeWalks on this object's thread; called from any thread.
  void TakeWalksSoon();
  void ReportWalk(const FolderWalker::Result& walk);
  // Adds the next rows of the songs waiting to join; again at the next
  // turn while some wait.
  void JoinSome();
  void EndAdding();

  SongCollection& songs_;
  UiServices& ui_;
  QWidget* window_;
  Measure measure_;
  AnalysisQueue analyses_;
  bool analysis_scheduled_ = false;
  // The running slice of background measuring.
  QElapsedTimer slice_;
  // Set by a close during a scan: the pump ends the scan at its next turn.
  bool abandoned_ = false;
  // Songs of ended walks not in the list yet, in their order.
  std::deque<FoundSong> joining_;
  bool join_scheduled_ = false;
  // Last: it joins its threads before the rest goes.
  FolderWalker walker_;
};

}  // namespace spinvert
