#include "app/collection_export.h"

#include <QCoreApplication>
#ifdef SPINVERT_DESKTOP_NOTIFICATIONS
#include <QDBusConnection>
#include <QDBusMessage>
#endif
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTreeWidgetItem>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "analysis/playlist.h"
#include "app/batch_runner.h"
#include "app/engine_bridge.h"
#include "app/export_panel.h"
#include "app/export_settings.h"
#include "app/song_collection.h"
#include "platform/platform.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

QString OutputFolderStart(const QString& last) {
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString home = QDir::homePath();
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Systems without a desktop folder still give its usual path.
  if (!desktop.isEmpty() && desktop != home && QFileInfo(desktop).isDir()) return desktop;
  return home;
}

// The engines of one job count: the first engine (DiskWriter, the window's)
// and engines of their own, each reporting through its own bridge, and the
// batch over all of them on its runner's thread. Going, the runner stops its
// thread first (so the batch calls no engine after), then the engines stop;
// what they still report goes with the runner, so none reaches a later batch.
struct CollectionExport::Pool {
  ~Pool() {
    runner.reset();
    engines.clear();
  }
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  audio::AudioEngine* first = nullptr;  // the first engine the batch drives
  std::vector<std::unique_ptr<audio::AudioEngine>> engines;
  std::vector<std::unique_ptr<audio::BatchEngine>> controls;
  std::unique_ptr<BatchRunner> runner;
  int jobs = 1;
};

CollectionExport::CollectionExport(FirstEngine engine, EngineBridge* engine_events,
                                   SongCollection& songs, ExportPanel& panel, UiServices& ui,
                                   QWidget* window, StartEngine start_engine)
    : first_engine_(std::move(engine)),
      first_events_(engine_events),
      songs_(songs),
      panel_(panel),
      ui_(ui),
      window_(window),
      start_engine_(start_engine ? std::move(start_engine)
                                 : StartEngine([](audio::AudioEngine& e) { e.Init(); })),
      last_folder_(settings::LoadExportChoices().output_folder) {}

CollectionExport::~CollectionExport() = default;

std::vector<std::uint64_t> CollectionExport::RowsFor(Scope scope) const {
  std::vector<std::uint64_t> rows;
  switch (scope) {
    case Scope::kAll:
      for (const SongCollection::Entry& row : songs_.InOrder()) rows.push_back(row.serial);
      break;
    case Scope::kSelected:
      for (const QTreeWidgetItem* row : songs_.SelectedRows()) {
        rows.push_back(SongCollection::SerialOf(row));
      }
      break;
    case Scope::kFailed:
      for (const SongCollection::Entry& row : songs_.InOrder()) {
        if (songs_.MarkOf(row.serial) == SongCollection::RowMark::kFailed) {
          rows.push_back(row.serial);
        }
      }
      break;
  }
  return rows;
}

bool CollectionExport::HasFailedRows() const {
  return std::any_of(failed_rows_.begin(), failed_rows_.end(), [this](std::uint64_t serial) {
    return songs_.MarkOf(serial) == SongCollection::RowMark::kFailed;
  });
}

int CollectionExport::Slots() const {
  return pool_ != nullptr ? pool_->jobs : 1;
}

QString CollectionExport::ChooseFolder() {
  const QString folder = ui_.GetExistingDirectory(window_, u"Select an output directory..."_s,
                                                  OutputFolderStart(last_folder_));
  if (!folder.isEmpty()) last_folder_ = folder;
  return folder;
}

CollectionExport::Songs CollectionExport::SongsFor(const settings::ExportChoices& choices,
                                                   const std::vector<std::uint64_t>& rows,
                                                   std::size_t limit) const {
  Songs songs;
  const bool keep_tree = choices.layout == settings::ExportLayout::kKeepTree;
  const std::string base = ToLocal8Bit(choices.tree_base);
  for (const std::uint64_t serial : rows) {
    if (songs.songs.size() >= limit) break;
    std::optional<std::string> path = songs_.PathOf(serial);
    if (!path) continue;  // the row has gone
    audio::BatchSong song;
    if (keep_tree) {
      std::optional<std::string> folder =
          TreeFolderOf(*path, songs_.FolderBelowAdded(serial), base);
      if (!folder) {
        songs.outside.emplace_back(serial, u"outside the base folder "_s + choices.tree_base);
        continue;
      }
      song.relative_folder = std::move(*folder);
    }
    // No size: the panel weighs the songs by their measured durations, and
    // ten thousand stats would hold up the window's thread at the start.
    song.source = std::move(*path);
    songs.songs.push_back(std::move(song));
    songs.rows.push_back(serial);
  }
  return songs;
}

std::optional<settings::ExportChoices> CollectionExport::ConfirmSettings(
    const QString& folder, const std::vector<std::uint64_t>& rows) {
  settings::ExportChoices choices = settings::LoadExportChoices();
  choices.output_folder = folder;
  ExportSettingsDialog dialog(
      ui_, choices,
      [this, rows](const settings::ExportChoices& shown) {
        return PreviewPaths(BatchOptionsFor(shown), SongsFor(shown, rows, 3).songs);
      },
      window_);
  if (ui_.ExecDialog(dialog) != QDialog::Accepted) return std::nullopt;
  choices = dialog.Choices();
  if (choices.output_folder.trimmed().isEmpty()) return std::nullopt;
  settings::SaveExportChoices(choices);
  last_folder_ = choices.output_folder;
  return choices;
}

CollectionExport::Pool& CollectionExport::PoolFor(int jobs) {
  audio::AudioEngine& first = first_engine_();
  if (pool_ != nullptr && pool_->jobs == jobs && pool_->first == &first) return *pool_;
  // A new count: the old batch goes with its engines. DiskWriter stays; what
  // it still reports of a cancelled song goes with the old runner.
  pool_.reset();
  auto pool = std::make_unique<Pool>();
  pool->jobs = jobs;
  pool->first = &first;
  pool->controls.push_back(audio::BatchEngineFor(first));
  std::vector<audio::BatchEngine*> batch_engines{pool->controls.back().get()};
  std::vector<EngineBridge*> bridges{first_events_};
  for (int slot = 1; slot < jobs; ++slot) {
    auto* bridge = new EngineBridge(pool->context.get(), slot);
    pool->engines.push_back(std::make_unique<audio::AudioEngine>(bridge));
    start_engine_(*pool->engines.back());
    pool->controls.push_back(audio::BatchEngineFor(*pool->engines.back()));
    batch_engines.push_back(pool->controls.back().get());
    bridges.push_back(bridge);
  }
  pool->runner = std::make_unique<BatchRunner>(
      std::move(batch_engines), bridges, static_cast<audio::ExportBatchListener&>(*this), this,
      [this](const std::string& error) { OnBatchFailed(error); });
  pool_ = std::move(pool);
  return *pool_;
}

void CollectionExport::Shutdown() {
  pool_.reset();
}

void CollectionExport::WaitForBatch() {
  if (pool_ != nullptr) pool_->runner->WaitIdle();
}

void CollectionExport::OnBatchFailed(const std::string& error) {
  End();
  emit CountChanged();
  ShowApplicationError(ui_, window_, FromLocal8Bit(error));
}

void CollectionExport::Start(const settings::ExportChoices& choices,
                             const std::vector<std::uint64_t>& rows) {
  const std::uint64_t serial = run_.serial + 1;
  run_ = Run{};
  run_.serial = serial;
  run_.running = true;
  run_.folder = choices.output_folder;
  run_.keep_rows = choices.keep_rows;
  panel_.Open();
  // Repaints, and events already queued. A Cancel answered meanwhile ends
  // the run before it starts.
  QCoreApplication::processEvents();
  if (!IsRunning() || run_.serial != serial) return;

  Songs songs = SongsFor(choices, rows, rows.size());
  std::vector<double> seconds;
  for (const std::uint64_t row : songs.rows) {
    seconds.push_back(songs_.SecondsOf(row));
    run_.rows.push_back(row);
    run_.sources << songs_.Find(row)->text(SongCollection::kFilename);
  }
  // A song outside the base folder would be written outside the output
  // folder's tree: it fails, marked, as the command line refuses it.
  for (const auto& [row, reason] : songs.outside) {
    const QString source = songs_.Find(row)->text(SongCollection::kFilename);
    songs_.MarkRow(row, SongCollection::RowMark::kFailed, reason);
    failed_rows_.insert(row);
    panel_.SongSettled(0, audio::SongResult::kFailed, source, reason.toStdString());
  }
  // The output folder may be one typed in the settings.
  QDir().mkpath(choices.output_folder);
  const int jobs = ExportJobs(choices.jobs);
  Pool* pool = nullptr;
  try {
    pool = &PoolFor(jobs);
  } catch (...) {
    // An engine that cannot start ends the run; its error box follows.
    End();
    throw;
  }
  panel_.Begin(seconds,
               static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs),
                                                      std::max<std::size_t>(1, seconds.size()))));
  pool->runner->Start(serial, BatchOptionsFor(choices), std::move(songs.songs));
}

void CollectionExport::Cancel() {
  if (MessageDlg(ui_, window_, u"You are about to cancel the exporting to WAV files\rContinue?"_s,
                 DialogType::kWarning, DialogButtons::kYesNo) != BoxButton::kYes) {
    return;
  }
  // The run may have finished while the question was open.
  if (!IsRunning()) return;
  End();
  // The engines remove their partial WAV files; older files keep their
  // place. The songs not yet done keep their rows.
  if (pool_ != nullptr) pool_->runner->Abort();
  emit CountChanged();
}

void CollectionExport::OnSongStarted(std::size_t index, int slot, const std::string& output) {
  if (!IsRunning()) return;
  panel_.ShowSong(slot, index, output);
  emit SongStarted(run_.sources[static_cast<qsizetype>(index)],
                   FromLocal8Bit(std::string(platform::FileNamePart(output))));
}

void CollectionExport::OnSongProgress(std::size_t /*index*/, int slot, unsigned offset,
                                      unsigned range) {
  if (!IsRunning()) return;
  panel_.ShowProgress(slot, offset, range);
}

void CollectionExport::OnSongSettled(const audio::SongReport& report) {
  if (!IsRunning()) return;
  using audio::SongResult;
  using Mark = SongCollection::RowMark;
  if (report.result == SongResult::kCancelled) return;  // its row stays as it was
  const std::uint64_t row = run_.rows[report.index];
  panel_.SongSettled(report.index, report.result,
                     run_.sources[static_cast<qsizetype>(report.index)], report.reason);
  const QString output = FromLocal8Bit(report.output);
  switch (report.result) {
    case SongResult::kWritten:
    case SongResult::kDamaged:
      failed_rows_.erase(row);
      if (run_.keep_rows) {
        const QString warnings = FromLocal8Bit(report.reason);
        songs_.MarkRow(row, Mark::kWritten,
                       warnings.isEmpty() ? output : output + u" ("_s + warnings + u")"_s);
      } else if (QTreeWidgetItem* item = songs_.Find(row)) {
        // The song's own row, wherever a sort has put it meanwhile.
        songs_.Remove(item);
      }
      break;
    case SongResult::kFailed:
      songs_.MarkRow(row, Mark::kFailed, FromLocal8Bit(report.reason));
      failed_rows_.insert(row);
      break;
    case SongResult::kSkipped:
      failed_rows_.erase(row);
      songs_.MarkRow(row, Mark::kSkipped, FromLocal8Bit(report.reason) + u", "_s + output);
      break;
    case SongResult::kCancelled:
      break;
  }
  emit CountChanged();
}

void CollectionExport::OnBatchWarning(const std::string& message) {
  if (IsRunning()) panel_.AddWarning(message);
}

void CollectionExport::OnBatchFinished(const audio::BatchCounts& /*counts*/) {
  if (!IsRunning()) return;
  run_.running = false;
  panel_.ShowPending();  // the closing box stands over the bars as they ended
  const ExportReport report = panel_.Report();
  NotifyEnd(report.text);
  MessageRequest box{report.warn ? u"Warning"_s : u"Information"_s,
                     report.text,
                     report.warn ? BoxIcon::kWarning : BoxIcon::kInformation,
                     {BoxButton::kOk, BoxButton::kOpenFolder},
                     BoxButton::kOk,
                     BoxButton::kOk,
                     report.details};
  const QString folder = run_.folder;
  if (ui_.ShowMessageBox(window_, box) == BoxButton::kOpenFolder) {
    // The desktop's file manager, through Qt.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  }
  // A new run may have begun while the message was open.
  if (!IsRunning()) panel_.hide();
}

void CollectionExport::End() {
  run_.running = false;
  panel_.End();
}

void CollectionExport::NotifyEnd(const QString& text) {
  // Only a window in the background needs telling; without a session bus
  // (a bare X server, a service) there is no one to tell.
  if (window_->isActiveWindow()) return;
#ifdef SPINVERT_DESKTOP_NOTIFICATIONS
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
      u"org.freedesktop.Notifications"_s, u"Notify"_s);
  notify << settings::ApplicationTitle() << 0u << u"io.github.spinvert.Spinvert"_s
         << u"Decoding finished"_s << text.section(u'\n', 0, 0) << QStringList() << QVariantMap()
         << -1;
  bus.call(notify, QDBus::NoBlock);
  ++notifications_sent_;
#else
  // The desktop's notifications go through DBus, which only Linux has.
  Q_UNUSED(text);
#endif
}

}  // namespace spinvert
