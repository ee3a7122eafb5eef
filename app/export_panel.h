// ExportPanel: the export's progress panel at the foot of the window
// ("Panel3"), and the tally behind its closing box.
//
// Hidden until an export runs. It shows each song being written, one line
// and bar per engine ("slot"; the first is lbCurrentSong/pbCurrentSong),
// the whole run's bar with the percent done and, past 2% and a second, the
// time left, and the Cancel button (Button1), which the window wires. The
// run's bar is weighted by the songs' durations: a song counts for its
// seconds, so a two-hour song after sixteen short ones keeps the estimate
// honest. It keeps the run's tally (songs written, written with damage,
// failed, skipped, and warnings about the output folder) and words the
// closing box from it (ExportReportText).
//
//   panel->Open();                               // a run is asked for
//   panel->Begin(seconds, slot_count);               // bars at 0, clock on
//   panel->ShowSong(slot, index, output);        // per song, then ShowProgress ...
//   panel->SongSettled(index, result, song, why);  // ... and its result
//   const ExportReport report = panel->Report();
//   panel->End();                                // hidden, with its starting texts
#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "audio/export_batch.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace spinvert {

// The closing box of an export.
struct ExportReport {
  QString text;     // a few lines, whatever the number of songs
  QString details;  // one line per song written with damage or failed
  bool warn = false;
};

// The closing box for `written` songs, the songs `damaged`, `failures` and
// `skipped` (a line each, with the engine's reason) and the output folder's
// `warnings`.
ExportReport ExportReportText(int written, const QStringList& damaged, const QStringList& failures,
                              const QStringList& warnings, const QStringList& skipped = {});

// The share of a run done: songs settled count whole, songs running for
// their `fraction` decoded, each weighted by its `seconds`. A song of
// unknown length (0) weighs as much as the average known one.
class WeightedProgress {
 public:
  void Begin(std::vector<double> seconds);
  void Running(std::size_t index, double fraction);
  void Settled(std::size_t index);
  double Done() const;  // 0 to 1

 private:
  std::vector<double> weights_;
  std::vector<double> fractions_;  // 0 to 1 per song
  double total_ = 0;
};

// The time left, rounded up to what a person reads: seconds under a
// minute, else minutes ("3 seconds left", "2 minutes left").
QString TimeLeftText(qint64 ms);

class ExportPanel : public QFrame {
  Q_OBJECT

 public:
  explicit ExportPanel(QWidget* parent = nullptr);

  QGroupBox* GroupBox1;
  QLabel* lbCurrentSong;
  QProgressBar* pbCurrentSong;
  QLabel* lbTotal;
  QProgressBar* pbTotal;
  QPushButton* Button1;  // Cancel

  // A run is asked for: the tally starts afresh and the panel shows.
  void Open();
  // The run starts with songs of `seconds` each on `slots` engines: the
  // bars at 0, a line per engine, the clock started.
  void Begin(const std::vector<double>& seconds, int slot_count = 1);
  // Song `index` of the list is written on `slot` to `output` (the name it
  // will have).
  void ShowSong(int slot, std::size_t index, const std::string& output);
  // The song on `slot` is `offset` of `range` through its input. Shown
  // at the next frame (kFrameMs), with every change that came meanwhile:
  // a bar repaints at once when its value changes, and the songs' reports
  // come faster than a window needs to show them.
  void ShowProgress(int slot, unsigned offset, unsigned range);
  // Song `index` has settled as written, written with damage, failed or
  // skipped; `source` is the song as the list showed it. The total bar
  // follows at the next frame.
  void SongSettled(std::size_t index, audio::SongResult result, const QString& source,
                   const std::string& reason);
  // Shows now what was reported since the last frame (at a run's end).
  void ShowPending();
  // Something about the output folder, not one song.
  void AddWarning(const std::string& message);
  // The closing box for the run so far.
  ExportReport Report() const;
  // Hides the panel; it shows its starting texts the next time.
  void End();
  // The share of the run done, 0 to 1.
  double Done() const { return progress_.Done(); }
  // Milliseconds since the epoch; tests set a clock of their own.
  void SetClockForTesting(std::function<qint64()> now) { now_ = std::move(now); }

  static constexpr int kFrameMs = 40;

  // The lines of the engines past the first, while a run has them.
  QList<QLabel*> slotLabels;
  QList<QProgressBar*> slotBars;

 private:
  void UpdateTotalProgress();
  void ShowStartingTexts();
  void SetSlots(int slot_count);
  QLabel* SlotLabel(int slot) const;
  QProgressBar* SlotBar(int slot) const;

  QGridLayout* grid_ = nullptr;
  std::function<qint64()> now_;
  WeightedProgress progress_;
  std::vector<int> slot_songs_;  // the song on each slot, -1 for none
  struct Shown {
    unsigned offset = 0;
    unsigned range = 0;
    bool pending = false;  // reported, not shown yet
  };
  std::vector<Shown> slot_shown_;  // each slot's bar
  QTimer* frame_ = nullptr;        // runs while something reported waits to be shown
  int songs_ = 0;
  qint64 started_ms_ = 0;  // when the run began
  int written_ = 0;        // songs whose WAV file is in place
  QStringList damaged_;    // songs written despite the engine's warnings, with them
  QStringList failures_;   // songs given up, with the engine's reason
  QStringList skipped_;    // songs left as an earlier export wrote them
  QStringList warnings_;   // about the output folder, not one song
};

}  // namespace spinvert
