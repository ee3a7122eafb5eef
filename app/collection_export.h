// CollectionExport: the window's export of the collection's songs.
//
// "&Decode MP3s" decodes every row, "Decode Selected" the selected ones and
// "Retry Failed" those the last exports marked failed, in the order shown,
// into WAV files below the output folder, with the settings the user
// confirmed (app/export_settings.h). An audio::ExportBatch owns the run
// (names, clean-up, counts, the words of the results) over as many engines
// as the settings ask for: DiskWriter, the window's own, and more engines
// of this class's, each with its own EngineBridge. This class hands the
// batch the rows, forwards the engines' events to it and shows what it
// reports: each running song and the duration-weighted progress on the
// ExportPanel; a written song's row leaves the collection (or stays,
// marked, when the settings keep every row), a failed or skipped one stays
// marked with its reason (found by serial wherever a sort has put it); at
// the end the closing box with Open Folder and, for a window in the
// background, a desktop notification. Cancel keeps the rows not yet done.
// The batch runs on a thread of its own (app/batch_runner.h): its file work
// never holds up the window; its reports come back to the window's thread.
//
//   CollectionExport export_(disk_writer, disk_writer_events, songs, *panel, ui, window,
//                            start_engine);
//   const std::vector<std::uint64_t> rows = export_.RowsFor(Scope::kAll);
//   const QString folder = export_.ChooseFolder();
//   if (auto choices = export_.ConfirmSettings(folder, rows)) export_.Start(*choices, rows);
//   export_.Cancel();                      // the panel's Cancel: asks first
//   export_.Shutdown();                    // before DiskWriter goes
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "audio/export_batch.h"
#include "ui/settings.h"

class QWidget;

namespace spinvert {

class EngineBridge;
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
  // Which rows an export takes, in the order shown.
  enum class Scope { kAll, kSelected, kFailed };
  // Starts an engine (audio::AudioEngine::Init unless a test says otherwise).
  using StartEngine = std::function<void(audio::AudioEngine&)>;
  // The window's own export engine, DiskWriter, as it is when a run starts.
  using FirstEngine = std::function<audio::AudioEngine&()>;

  // Boxes are shown over `window`; the panel and the collection are the
  // window's. `engine` gives the first slot's engine, which reports through
  // `engine_events` and must outlive this object's use (see Shutdown); the
  // engines of the other slots are made and started with `start_engine`.
  CollectionExport(FirstEngine engine, EngineBridge* engine_events, SongCollection& songs,
                   ExportPanel& panel, UiServices& ui, QWidget* window, StartEngine start_engine);
  ~CollectionExport() override;

  // The serials of the rows `scope` takes, in the order shown.
  std::vector<std::uint64_t> RowsFor(Scope scope) const;
  // True when a row marked failed is in the list.
  bool HasFailedRows() const;
  // Asks for the output folder, opening on the one chosen last (see
  // OutputFolderStart); empty when the user cancels.
  QString ChooseFolder();
  // Shows the export settings for `rows` into `folder`, with the preview
  // of their first output files; the confirmed choices (remembered for the
  // next time), or nothing when the user cancels.
  std::optional<settings::ExportChoices> ConfirmSettings(const QString& folder,
                                                         const std::vector<std::uint64_t>& rows);
  // Exports `rows` (serials, in this order) with `choices`. An engine that
  // cannot start ends the run and throws.
  void Start(const settings::ExportChoices& choices, const std::vector<std::uint64_t>& rows);
  // Asks whether to cancel; then stops the engines. Rows not yet done stay.
  void Cancel();
  // Ends the batch's thread and the engines of this object's own; the first
  // engine is no longer used after. The window calls it before its engines go.
  void Shutdown();
  // Returns once the batch has handled every report its engines sent
  // before the call; its reports to the window are queued by then (tests).
  void WaitForBatch();

  // True from a confirmed start until the batch is done or cancelled.
  bool IsRunning() const { return run_.running; }
  // The engines of the last run (1 to the core count).
  int Slots() const;
  // Desktop notifications sent at the end of a run (for tests).
  int NotificationsSent() const { return notifications_sent_; }

 signals:
  // A song begins: its path as the list showed it, and its WAV's name.
  void SongStarted(const QString& source, const QString& output_name);
  // Rows left the collection: the count shown follows.
  void CountChanged();

 private:
  struct Pool;

  // The batch's reports (audio::ExportBatchListener).
  void OnSongStarted(std::size_t index, int slot, const std::string& output) override;
  void OnSongProgress(std::size_t index, int slot, unsigned offset, unsigned range) override;
  void OnSongSettled(const audio::SongReport& report) override;
  void OnBatchWarning(const std::string& message) override;
  void OnBatchFinished(const audio::BatchCounts& counts) override;
  // An error ended one of the batch's calls: the run ends, and the error box shows it.
  void OnBatchFailed(const std::string& error);

  // The batch's songs for `rows` under `choices`, at most `limit`; rows
  // outside the keep-tree base go to `outside` with the reason.
  struct Songs {
    std::vector<audio::BatchSong> songs;
    std::vector<std::uint64_t> rows;  // of the songs, in the same order
    std::vector<std::pair<std::uint64_t, QString>> outside;
  };
  Songs SongsFor(const settings::ExportChoices& choices, const std::vector<std::uint64_t>& rows,
                 std::size_t limit) const;
  // The engines for `jobs` songs at once, made when the count changes.
  Pool& PoolFor(int jobs);
  // Ends the run: the panel is hidden and shows its starting texts.
  void End();
  void NotifyEnd(const QString& text);

  FirstEngine first_engine_;
  EngineBridge* first_events_;
  SongCollection& songs_;
  ExportPanel& panel_;
  UiServices& ui_;
  QWidget* window_;
  StartEngine start_engine_;

  struct Run {
    bool running = false;
    std::uint64_t serial = 0;         // tells one run from the next
    std::vector<std::uint64_t> rows;  // the serials of the songs, in the batch's order
    QStringList sources;              // and their paths as the list shows them
    QString folder;                   // the output folder
    bool keep_rows = false;           // written songs keep their rows
  } run_;
  int notifications_sent_ = 0;
  // The folder last confirmed; preselected the next time.
  QString last_folder_;
  // Rows marked failed (some may have left the list since).
  std::unordered_set<std::uint64_t> failed_rows_;
  // The engines and the batch; they outlive a run, so that reports of a
  // cancelled song are dropped also when the next run has begun.
  std::unique_ptr<Pool> pool_;
};

}  // namespace spinvert
