// ExportPanel: the export's progress panel at the foot of the window
// ("Panel3"), and the tally behind its closing box.
//
// Hidden until an export runs. It shows the song being written and its
// bar, the whole run's bar with the percent done and, past 2% and a second,
// the time left, and the Cancel button (Button1), which the window wires.
// It keeps the run's tally (songs written, written with damage, failed, and
// warnings about the output folder) and words the closing box from it
// (ExportReportText).
//
//   panel->Open();                          // a run is asked for
//   panel->Begin(songs);                    // it starts: bars at 0, clock on
//   panel->ShowSong(output);                // per song, then ShowProgress ...
//   panel->SongSettled(result, song, why);  // ... and its result
//   const ExportReport report = panel->Report();
//   panel->End();                           // hidden, with its starting texts
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <string>

#include "audio/export_batch.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace spinvert {

// The closing box of an export.
struct ExportReport {
  QString text;     // a few lines, whatever the number of songs
  QString details;  // one line per song written with damage or failed
  bool warn = false;
};

// The closing box for `written` songs, the songs `damaged` and `failures`
// (a line each, with the engine's reason) and the output folder's `warnings`.
ExportReport ExportReportText(int written, const QStringList& damaged, const QStringList& failures,
                              const QStringList& warnings);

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
  // The run starts with `songs` songs: both bars at 0, the clock started.
  void Begin(int songs);
  // The next song is written to `output` (the name it will have).
  void ShowSong(const std::string& output);
  // The current song is `offset` of `range` through its input.
  void ShowProgress(unsigned offset, unsigned range);
  // The current song has settled as written, written with damage or failed;
  // `source` is the song as the list showed it.
  void SongSettled(audio::SongResult result, const QString& source, const std::string& reason);
  // Something about the output folder, not one song.
  void AddWarning(const std::string& message);
  // The closing box for the run so far.
  ExportReport Report() const;
  // Hides the panel; it shows its starting texts the next time.
  void End();

 private:
  void UpdateTotalProgress();
  void ShowStartingTexts();

  qint64 started_ms_ = 0;      // when the run began
  bool song_started_ = false;  // the current song has reported a position
  int written_ = 0;            // songs whose WAV file is in place
  QStringList damaged_;        // songs written despite the engine's warnings, with them
  QStringList failures_;       // songs given up, with the engine's reason
  QStringList warnings_;       // about the output folder, not one song
};

}  // namespace spinvert
