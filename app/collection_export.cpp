#include "app/collection_export.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTreeWidgetItem>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <utility>

#include "analysis/playlist.h"
#include "app/export_panel.h"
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

CollectionExport::CollectionExport(audio::AudioEngine& engine, SongCollection& songs,
                                   ExportPanel& panel, UiServices& ui, QWidget* window)
    : songs_(songs),
      panel_(panel),
      ui_(ui),
      window_(window),
      engine_(audio::BatchEngineFor(engine)),
      batch_(
          std::make_unique<audio::ExportBatch>(std::vector<audio::BatchEngine*>{engine_.get()},
                                               static_cast<audio::ExportBatchListener&>(*this))) {}

CollectionExport::~CollectionExport() = default;

QString CollectionExport::ChooseFolder() {
  const QString folder = ui_.GetExistingDirectory(window_, u"Select an output directory..."_s,
                                                  OutputFolderStart(last_folder_));
  if (!folder.isEmpty()) last_folder_ = folder;
  return folder;
}

void CollectionExport::Start(const QString& folder, bool tags) {
  const std::uint64_t serial = run_.serial + 1;
  run_ = Run{};
  run_.serial = serial;
  run_.running = true;
  run_.folder = folder;
  panel_.Open();
  // Repaints, and events already queued. A Cancel answered meanwhile ends
  // the run before it starts.
  QCoreApplication::processEvents();
  if (!IsRunning() || run_.serial != serial) return;

  // The queue is the list in the order shown. A song's WAV takes the
  // song's file name (the batch's namer); the batch numbers names used in
  // this run.
  std::vector<audio::BatchSong> batch_songs;
  for (SongCollection::Entry& row : songs_.InOrder()) {
    audio::BatchSong song;
    song.source = std::move(row.path);
    batch_songs.push_back(std::move(song));
    run_.rows.push_back(row.serial);
    run_.sources << row.caption;
  }
  panel_.Begin(static_cast<int>(batch_songs.size()));
  audio::BatchOptions options;
  options.output_folder = ToLocal8Bit(folder);
  options.tags = tags;
  try {
    batch_->Start(std::move(options), std::move(batch_songs));
  } catch (...) {
    // An engine that cannot start ends the run; its error box follows.
    End();
    throw;
  }
}

void CollectionExport::Cancel() {
  if (MessageDlg(ui_, window_, u"You are about to cancel the exporting to WAV files\rContinue?"_s,
                 DialogType::kWarning, DialogButtons::kYesNo) != BoxButton::kYes) {
    return;
  }
  // The run may have finished while the question was open.
  if (!IsRunning()) return;
  End();
  // The engine removes the partial WAV file; an older file keeps its place.
  batch_->Abort();
  songs_.Clear();
  emit CountChanged();
}

void CollectionExport::Handle(const audio::EngineEvent& event) {
  batch_->Handle(event);
}

void CollectionExport::OnSongStarted(std::size_t index, int /*slot*/, const std::string& output) {
  if (!IsRunning()) return;
  panel_.ShowSong(output);
  emit SongStarted(run_.sources[static_cast<qsizetype>(index)],
                   FromLocal8Bit(std::string(platform::FileNamePart(output))));
}

void CollectionExport::OnSongProgress(std::size_t /*index*/, int /*slot*/, unsigned offset,
                                      unsigned range) {
  if (!IsRunning()) return;
  panel_.ShowProgress(offset, range);
}

void CollectionExport::OnSongSettled(const audio::SongReport& report) {
  if (!IsRunning()) return;
  if (report.result == audio::SongResult::kSkipped ||
      report.result == audio::SongResult::kCancelled) {
    return;
  }
  panel_.SongSettled(report.result, run_.sources[static_cast<qsizetype>(report.index)],
                     report.reason);
  // The song's own row, wherever a sort has put it meanwhile.
  if (QTreeWidgetItem* row = songs_.Find(run_.rows[report.index])) songs_.Remove(row);
  emit CountChanged();
}

void CollectionExport::OnBatchWarning(const std::string& message) {
  if (IsRunning()) panel_.AddWarning(message);
}

void CollectionExport::OnBatchFinished(const audio::BatchCounts& /*counts*/) {
  if (!IsRunning()) return;
  run_.running = false;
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
}

}  // namespace spinvert
