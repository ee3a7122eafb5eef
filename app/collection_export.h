// CollectionExport: the window's export of the whole collection.
//
// "&Decode MP3s" decodes every row, in the order shown, into WAV files in
// one folder through the DiskWriter engine. An audio::ExportBatch with that
// one engine owns the run (names, clean-up, counts, the words of the
// results); this class hands it the rows, forwards DiskWriter's events to it
// and shows what it reports: the progress on the ExportPanel, a row leaving
// the collection as its song settles (found by serial wherever a sort has
// put it), and at the end the closing box with Open Folder and, for a
// window in the background, a desktop notification.
//
//   CollectionExport export_(*disk_writer, songs, *panel, ui, window);
//   const QString folder = export_.ChooseFolder();
//   if (!folder.isEmpty()) export_.Start(folder, /*tags=*/true);
//   export_.Handle(event);                 // each of DiskWriter's events, on the window's thread
//   export_.Cancel();                      // the panel's Cancel: asks first
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/engine_event.h"
#include "audio/export_batch.h"

class QWidget;

namespace spinvert {

class ExportPanel;
class SongCollection;
class UiServices;

// Where the output-folder dialog opens: `last` (the folder chosen last in
// this run) while it exists, else the desktop folder when there is one,
// else the home folder; always a folder the user can confirm at once.
QString OutputFolderStart(const QString& last);

class CollectionExport : public QObject, private audio::ExportBatchListener {
  Q_OBJECT

 public:
  // Boxes are shown over `window`; the panel and the collection are the
  // window's. `engine` must outlive this object's use.
  CollectionExport(audio::AudioEngine& engine, SongCollection& songs, ExportPanel& panel,
                   UiServices& ui, QWidget* window);
  ~CollectionExport() override;

  // Asks for the output folder, opening on the one chosen last (see
  // OutputFolderStart); empty when the user cancels.
  QString ChooseFolder();
  // Exports every row, in the order shown, into `folder`; with `tags` each
  // WAV carries its song's merged tags. An engine that cannot start ends
  // the run and throws.
  void Start(const QString& folder, bool tags);
  // Asks whether to cancel; then stops the engine and clears the collection.
  void Cancel();
  // One of the engine's events, on the window's thread; reports of no run
  // (or of a cancelled song) change nothing.
  void Handle(const audio::EngineEvent& event);

  // True from a confirmed start until the batch is done or cancelled.
  bool IsRunning() const { return run_.running; }
  // Desktop notifications sent at the end of a run (for tests).
  int NotificationsSent() const { return notifications_sent_; }

 signals:
  // A song begins: its path as the list showed it, and its WAV's name.
  void SongStarted(const QString& source, const QString& output_name);
  // Rows left the collection: the count shown follows.
  void CountChanged();

 private:
  // The batch's reports (audio::ExportBatchListener).
  void OnSongStarted(std::size_t index, int slot, const std::string& output) override;
  void OnSongProgress(std::size_t index, int slot, unsigned offset, unsigned range) override;
  void OnSongSettled(const audio::SongReport& report) override;
  void OnBatchWarning(const std::string& message) override;
  void OnBatchFinished(const audio::BatchCounts& counts) override;

  // Ends the run: the panel is hidden and shows its starting texts.
  void End();
  void NotifyEnd(const QString& text);

  SongCollection& songs_;
  ExportPanel& panel_;
  UiServices& ui_;
  QWidget* window_;

  struct Run {
    bool running = false;
    std::uint64_t serial = 0;         // tells one run from the next
    std::vector<std::uint64_t> rows;  // the serials of the songs, in the batch's order
    QStringList sources;              // and their paths as the list shows them
    QString folder;                   // the output folder
  } run_;
  int notifications_sent_ = 0;
  // The folder last confirmed; preselected the next time.
  QString last_folder_;
  // The batch over the engine; it outlives a run, so that reports of a
  // cancelled song are dropped also when the next run has begun.
  std::unique_ptr<audio::BatchEngine> engine_;
  std::unique_ptr<audio::ExportBatch> batch_;
};

}  // namespace spinvert
