#include "app/mainu.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QItemSelection>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <exception>
#include <optional>
#include <stdexcept>

#include "analysis/playlist.h"
#include "app/aboutu.h"
#include "app/collection_text.h"
#include "app/drop_file_target.h"
#include "app/help_window.h"
#include "app/icons.h"
#include "audio/wav_writer.h"
#include "dialogs/propsu.h"
#include "platform/platform.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kSerialRole = Qt::UserRole + 1;

// The window's sizes are outer sizes: its frame included.
constexpr QSize kMinimumSize(690, 340);
constexpr QSize kStartSize(696, 350);

// One line of the export's closing report: the song and what happened to
// it. The engine's texts name the song already, most of the time.
QString SongLine(const QString& song, const QString& reason) {
  return reason.contains(song) ? reason : song + u": "_s + reason;
}

QString SongsText(qsizetype count) {
  return count == 1 ? u"one song"_s : u"%1 songs"_s.arg(count);
}

struct ExportReport {
  QString text;     // a few lines, whatever the number of songs
  QString details;  // one line per song written with damage or failed
  bool warn = false;
};

ExportReport ExportReportText(int written, const QStringList& damaged,
                              const QStringList& failures) {
  ExportReport report;
  if (failures.isEmpty()) {
    report.text = u"Completed Decoding Process!  Thank you for using Spinvert!"_s;
  } else {
    report.text =
        u"Decoding finished, but %1 could not be decoded."_s.arg(SongsText(failures.size()));
  }
  if (damaged.isEmpty() && failures.isEmpty()) return report;
  report.warn = true;
  const qsizetype total = written + failures.size();
  report.text += u"\n\n%1 of %2 written"_s.arg(written).arg(total == 1 ? u"1 song"_s
                                                                       : u"%1 songs"_s.arg(total));
  if (!damaged.isEmpty()) {
    report.text += u", %1 of them with damage or cut short"_s.arg(damaged.size());
  }
  report.text += u".\nThe details name each song and the reason."_s;
  if (!failures.isEmpty()) {
    report.details += u"Could not be decoded:\n"_s + failures.join(u'\n');
  }
  if (!damaged.isEmpty()) {
    if (!report.details.isEmpty()) report.details += u"\n\n"_s;
    report.details += u"Written with damage or cut short:\n"_s + damaged.join(u'\n');
  }
  return report;
}

}  // namespace

QString OutputFolderStart(const QString& last) {
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString home = QDir::homePath();
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Systems without a desktop folder still give its usual path.
  if (!desktop.isEmpty() && desktop != home && QFileInfo(desktop).isDir()) return desktop;
  return home;
}

TfrmMain::TfrmMain(UiServices& ui, Options options, QWidget* parent)
    : QMainWindow(parent), ui_(&ui), analyses_(AnalysisHooks()) {
  setObjectName(u"frmMain"_s);
  setWindowTitle(settings::ApplicationTitle());
  setWindowIcon(ProgramIcon());

  CreateMenus();
  CreateToolbar();
  CreateClientArea();
  CreateStatusBar();
  CreatePopupMenu();
  DropFileTarget1 = new DropFileTarget(this);
  PlayerEvents = new EngineBridge(this);
  PlayerEvents->setObjectName(u"PlayerEvents"_s);
  DiskWriterEvents = new EngineBridge(this);
  DiskWriterEvents->setObjectName(u"DiskWriterEvents"_s);
  // The engines exist from the start; FormCreate starts them.
  Player = std::make_unique<audio::AudioEngine>(PlayerEvents);
  DiskWriter = std::make_unique<audio::AudioEngine>(DiskWriterEvents);
  disk_writer_song_ = std::make_unique<audio::SongExport>(*DiskWriter);
  ConnectHandlers();
  ConnectEngines();

  FormConstrainedResize();
  resize(kStartSize);
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  try {
    FormCreate(std::move(options));
  } catch (const std::exception& error) {
    ShowApplicationError(*ui_, this, FromLocal8Bit(error.what()));
  }
}

TfrmMain::~TfrmMain() {
  FormDestroy();
}

void TfrmMain::AttachDialogs(TfrmProps* props, TAboutBox* about) {
  props_ = props;
  about_ = about;
}

template <typename... Args>
auto TfrmMain::Guarded(void (TfrmMain::*handler)(Args...)) {
  return [this, handler](Args... args) { RunHandler([&] { (this->*handler)(args...); }); };
}

void TfrmMain::ConnectHandlers() {
  connect(ToolbarButton971, &QToolButton::clicked, this, Guarded(&TfrmMain::ToolbarButton971Click));
  connect(AddFiles1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton971Click));
  connect(ToolbarButton977, &QToolButton::clicked, this, Guarded(&TfrmMain::ToolbarButton977Click));
  connect(RemoveFiles1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton977Click));
  connect(ClearCollection1, &QAction::triggered, this, Guarded(&TfrmMain::ClearCollection1Click));
  connect(ImportWinampPlaylist1, &QAction::triggered, this,
          Guarded(&TfrmMain::ImportWinampPlaylist1Click));
  connect(Exit1, &QAction::triggered, this, Guarded(&TfrmMain::Exit1Click));
  connect(Contents1, &QAction::triggered, this, Guarded(&TfrmMain::Contents1Click));
  connect(VisitOurWebSite1, &QAction::triggered, this, Guarded(&TfrmMain::VisitOurWebSite1Click));
  connect(FindMP3s1, &QAction::triggered, this, Guarded(&TfrmMain::FindMP3s1Click));
  connect(AboutSpinvert1, &QAction::triggered, this, Guarded(&TfrmMain::AboutSpinvert1Click));
  connect(SongInformation1, &QAction::triggered, this, Guarded(&TfrmMain::SongInformation1Click));
  connect(FileProperties1, &QAction::triggered, this, Guarded(&TfrmMain::SongInformation1Click));

  connect(ToolbarButton974, &QToolButton::clicked, this, Guarded(&TfrmMain::ToolbarButton974Click));
  connect(Play1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton974Click));
  connect(Play2, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton974Click));
  connect(ToolbarButton975, &QToolButton::clicked, this, Guarded(&TfrmMain::ToolbarButton975Click));
  connect(Pause1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton975Click));
  connect(ToolbarButton976, &QToolButton::clicked, this, Guarded(&TfrmMain::ToolbarButton976Click));
  connect(Stop1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton976Click));
  // A double click anywhere on the list plays, like the popup's default item.
  SongList->viewport()->installEventFilter(this);

  connect(ToolbarButton972, &QToolButton::clicked, this, Guarded(&TfrmMain::ToolbarButton972Click));
  connect(DecodeMP3s1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton972Click));
  // The popup's "&Decode Song(s)..." starts the same export as its caption says.
  connect(DecodeFiles1, &QAction::triggered, this, Guarded(&TfrmMain::ToolbarButton972Click));
  connect(Button1, &QPushButton::clicked, this, Guarded(&TfrmMain::Button1Click));
  connect(SongList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TfrmMain::OnSelectionChanged);
  connect(SongList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(SongList->viewport()->mapToGlobal(pos)); });
  connect(DropFileTarget1, &DropFileTarget::Drop, this, Guarded(&TfrmMain::DropFileTarget1Drop));
  // Qt has no idle event: the dispatcher announces each time it is about to
  // wait for new events, which is when the queue has run empty.
  connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
          this, [this] { RunHandler([this] { ApplicationEvents1Idle(); }); });
}

void TfrmMain::ConnectEngines() {
  // Queued: the bridges emit on the engines' worker threads, and each
  // notification must reach the window on its own thread, in order.
  constexpr auto kQueued = Qt::QueuedConnection;
  connect(PlayerEvents, &EngineBridge::PlayerState, this,
          Guarded(&TfrmMain::PlayerNotifyPlayerState), kQueued);
  connect(PlayerEvents, &EngineBridge::InputPosition, this,
          Guarded(&TfrmMain::PlayerNotifyInputPosition), kQueued);
  connect(PlayerEvents, &EngineBridge::InputTimecode, this,
          Guarded(&TfrmMain::PlayerNotifyInputTimecode), kQueued);
  connect(PlayerEvents, &EngineBridge::Error, this, Guarded(&TfrmMain::PlayerNotifyError), kQueued);

  connect(DiskWriterEvents, &EngineBridge::PlayerState, this,
          Guarded(&TfrmMain::DiskWriterNotifyPlayerState), kQueued);
  connect(DiskWriterEvents, &EngineBridge::InputPosition, this,
          Guarded(&TfrmMain::DiskWriterNotifyInputPosition), kQueued);
  connect(DiskWriterEvents, &EngineBridge::InputPositionRange, this,
          Guarded(&TfrmMain::DiskWriterNotifyInputPositionRange), kQueued);
  connect(DiskWriterEvents, &EngineBridge::Error, this, Guarded(&TfrmMain::DiskWriterNotifyError),
          kQueued);
  connect(DiskWriterEvents, &EngineBridge::Warning, this,
          Guarded(&TfrmMain::DiskWriterNotifyWarning), kQueued);
  connect(DiskWriterEvents, &EngineBridge::OutputWritten, this,
          Guarded(&TfrmMain::DiskWriterNotifyOutputWritten), kQueued);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick && watched == SongList->viewport()) {
    RunHandler([this] { ToolbarButton974Click(); });
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- Life cycle -------------------------------------------------------------

namespace {
// The window whose box and pump the analysers use (the last one created).
const TfrmMain* analyser_hooks_owner = nullptr;
}  // namespace

void TfrmMain::FormCreate(Options options) {
  // The analyser's open-error box and its event pump belong to this window
  // for as long as it lives.
  analyser_hooks_owner = this;
  TMPEGAudio::SetDefaultErrorCallback([this](const AudioFileInfo& info) {
    QWidget* parent = QApplication::activeModalWidget();
    return ShowOpenError(*ui_, parent != nullptr ? parent : this, info);
  });
  TMPEGAudio::SetPumpMessages([] { QCoreApplication::processEvents(); });
  Analyser = std::make_unique<TMPEGAudio>();

  const auto start_engine = options.start_engine
                                ? options.start_engine
                                : std::function<void(audio::AudioEngine&)>(
                                      [](audio::AudioEngine& engine) { engine.Init(); });
  start_engine(*Player);
  start_engine(*DiskWriter);

  DropFileTarget1->Register(SongList->viewport());
  // The collection is the export's queue: a drag is refused meanwhile.
  DropFileTarget1->SetAccepting([this] { return !IsExporting(); });
  for (const std::string& song : options.songs) AddSong(song);
}

void TfrmMain::FormConstrainedResize() {
  setMinimumSize(kMinimumSize - frame_margins_);
}

void TfrmMain::ApplyFrameSizes() {
  const QSize margins = frameGeometry().size() - geometry().size();
  if (margins == frame_margins_ || margins.width() < 0 || margins.height() < 0) return;
  // The start size counts until the user (or anything else) resizes.
  const bool at_start = size() == kStartSize - frame_margins_;
  frame_margins_ = margins;
  FormConstrainedResize();
  if (at_start) resize(kStartSize - margins);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  ApplyFrameSizes();
  // The window manager adds the frame after the window is mapped; the
  // move it makes then is usually reported, this covers one that is not.
  QTimer::singleShot(250, this, [this] { ApplyFrameSizes(); });
}

void TfrmMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (isVisible()) ApplyFrameSizes();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (analyses_.DeferClose()) {
    // The scan on the stack below still needs the window; close once the
    // analyser's queue is done.
    event->ignore();
    return;
  }
  RunHandler([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  SongList->clearSelection();
}

void TfrmMain::FormDestroy() {
  // No selection notification may reach the handler once the analyser is gone.
  disconnect(SongList->selectionModel(), nullptr, this, nullptr);
  SongList->viewport()->removeEventFilter(this);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    disconnect(dispatcher, nullptr, this, nullptr);
  }
  Analyser.reset();
  DropFileTarget1->Unregister();
  // The engines may still report while they stop; their bridges outlive them.
  Player.reset();
  DiskWriter.reset();
  if (analyser_hooks_owner == this) {
    analyser_hooks_owner = nullptr;
    TMPEGAudio::SetDefaultErrorCallback({});
    TMPEGAudio::SetPumpMessages({});
  }
}

void TfrmMain::RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowApplicationError(*ui_, this, FromLocal8Bit(error.what()));
  }
}

// --- Collection ---------------------------------------------------------------

std::string TfrmMain::SongPath(const QTreeWidgetItem* row) {
  return row->data(0, kPathRole).toByteArray().toStdString();
}

QTreeWidgetItem* TfrmMain::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = SongList->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

QString TfrmMain::PanelText(int panel) const {
  return StatusPanels.at(panel)->text();
}

void TfrmMain::SetPanelText(int panel, const QString& text) {
  StatusPanels.at(panel)->setText(text);
}

void TfrmMain::AddSong(const QString& path) {
  AddSong(ToLocal8Bit(path));
}

void TfrmMain::AddSong(const std::string& path) {
  const QString caption = FromLocal8Bit(path);
  if (!IsSupportedSongPath(path)) {
    ShowMessage(*ui_, this,
                caption +
                    u" is an invalid file.  Spinvert only accepts *.mp3, *.mp2, and *.mp1 "
                    u"files."_s);
    return;
  }
  auto* row = new QTreeWidgetItem(SongList, {caption});
  const std::uint64_t serial = next_serial_++;
  row->setData(0, kPathRole, QByteArray::fromStdString(path));
  row->setData(0, kSerialRole, QVariant::fromValue(serial));
  row->setTextAlignment(1, Qt::AlignCenter);
  row->setTextAlignment(2, Qt::AlignCenter);
  analyses_.Measure(serial);
}

QTreeWidgetItem* TfrmMain::FindRow(std::uint64_t serial) const {
  // New rows are measured soon after they were appended: search from the end.
  for (int i = SongList->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = SongList->topLevelItem(i);
    if (row->data(0, kSerialRole).value<std::uint64_t>() == serial) return row;
  }
  return nullptr;
}

AnalysisQueue::Hooks TfrmMain::AnalysisHooks() {
  return {
      .path_of = [this](std::uint64_t serial) -> std::optional<std::string> {
        const QTreeWidgetItem* row = FindRow(serial);
        if (row == nullptr) return std::nullopt;
        return SongPath(row);
      },
      .measure = [this](const std::string& path) { return Analyse(path); },
      .fill_row =
          [this](std::uint64_t serial, const AnalysisQueue::Measured& measured) {
            QTreeWidgetItem* row = FindRow(serial);
            row->setText(1, FormatDurationText(measured.duration));
            row->setText(2, SizeText(measured.file_length, QLocale::system()));
            SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
          },
      .show_selected =
          [this](const AnalysisQueue::Measured& measured) {
            SetPanelText(1, WavSizeText(measured.file_length, QLocale::system()));
          },
      .close = [this] { close(); },
  };
}

AnalysisQueue::Measured TfrmMain::Analyse(const std::string& path) {
  // The scan lets events run but the loop never waits, so the idle rule
  // does not run until it ends: the commands it turns off for a scan go off
  // now, and the idle rule after the scan turns them on again.
  ToolbarButton972->setEnabled(false);
  DecodeMP3s1->setEnabled(false);
  DecodeFiles1->setEnabled(false);
  Analyser->SetFileName(path);
  return {Analyser->Info.Duration, Analyser->Info.FileLength};
}

void TfrmMain::DeleteRow(QTreeWidgetItem* row) {
  // A single-selection list hands the selection of a row that leaves to a
  // neighbour, without a notification while muted here. The selection the
  // user made stays as it was: none when the selected row leaves.
  QTreeWidgetItem* kept = SelectedRow();
  if (kept == row) kept = nullptr;
  deleting_rows_ = true;
  delete row;
  if (SelectedRow() != kept) {
    SongList->selectionModel()->clear();
    if (kept != nullptr) kept->setSelected(true);
  }
  deleting_rows_ = false;
}

void TfrmMain::DeleteAllRows() {
  deleting_rows_ = true;
  SongList->clear();
  deleting_rows_ = false;
}

void TfrmMain::OnSelectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
  if (deleting_rows_) return;
  // The row losing the selection is reported before the row gaining it.
  for (const auto* range : {&deselected, &selected}) {
    for (const QModelIndex& index : range->indexes()) {
      if (index.column() != 0) continue;
      QTreeWidgetItem* row = SongList->topLevelItem(index.row());
      if (row == nullptr) continue;
      const bool is_selected = range == &selected;
      RunHandler([&] { SongListSelectItem(row, is_selected); });
    }
  }
}

// --- Handlers -----------------------------------------------------------------

void TfrmMain::ToolbarButton971Click() {
  // Disabled during an export; this also drops a click queued before it began.
  if (IsExporting()) return;
  const QStringList files = ui_->GetOpenFileNames(
      this, {u"Add File(s)"_s, u"Supported Audio Files (*.mp?)"_s, /*multiple=*/true});
  for (const QString& file : files) AddSong(file);
}

void TfrmMain::ToolbarButton977Click() {
  if (IsExporting()) return;
  const QTreeWidgetItem* selected = SelectedRow();
  if (selected == nullptr) return;
  const std::uint64_t serial = selected->data(0, kSerialRole).value<std::uint64_t>();
  if (!Confirm(*ui_, this,
               u"Are you sure you would like to remove "_s + selected->text(0) + u"?"_s)) {
    return;
  }
  // The question ran an event loop: look the row up again.
  if (QTreeWidgetItem* row = FindRow(serial)) DeleteRow(row);
  SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
}

void TfrmMain::ClearCollection1Click() {
  if (IsExporting()) return;
  if (!Confirm(*ui_, this, u"Are you sure you would like to clear all the songs?"_s)) return;
  DeleteAllRows();
  SetPanelText(0, SongCountText(0));
}

void TfrmMain::ImportWinampPlaylist1Click() {
  if (IsExporting()) return;
  const QStringList chosen = ui_->GetOpenFileNames(
      this, {u"Import Winamp Playlist"_s, u"Winamp Playlists (*.m3u)"_s, /*multiple=*/false});
  if (chosen.isEmpty()) return;
  const std::string playlist = ToLocal8Bit(chosen.front());
  std::vector<std::string> entries;
  if (const int error = ReadPlaylist(playlist, entries); error != 0) {
    throw std::runtime_error("Cannot open file \"" + playlist + "\". " + PlaylistErrorText(error));
  }
  for (const std::string& entry : entries) AddSong(entry);
}

void TfrmMain::DropFileTarget1Drop(const QStringList& paths) {
  if (IsExporting()) return;  // the collection is the export's queue
  for (const QString& path : paths) AddSong(path);
}

void TfrmMain::SongListSelectItem(QTreeWidgetItem* row, bool /*selected*/) {
  // Measured through the analyser's queue, so a selection made while a scan
  // runs waits for it; only the latest waiting selection counts.
  analyses_.Select(row->data(0, kSerialRole).value<std::uint64_t>());
}

void TfrmMain::ApplicationEvents1Idle() {
  const bool play_available = !SongList->selectedItems().isEmpty() || IsPaused;
  const bool collection_not_empty = SongList->topLevelItemCount() > 0;
  // While an export runs the collection is its queue: nothing may change it
  // or start a second export.
  const bool may_change = !IsExporting();

  // "Same as" a button copies the state just given to it.
  const bool play = play_available;
  const bool decode = collection_not_empty && may_change;
  // An export waits for the analyser: songs still being measured would join
  // the queue behind its count, so it cannot start while a scan runs.
  const bool decode_now = !IsAnalysing();
  ToolbarButton974->setEnabled(play);
  ToolbarButton977->setEnabled(play && may_change);
  ToolbarButton976->setEnabled(IsPlaying);
  ToolbarButton975->setEnabled(IsPlaying);
  SongInformation1->setEnabled(play);
  FileProperties1->setEnabled(play);
  Play1->setEnabled(play);
  Pause1->setEnabled(IsPlaying);
  Stop1->setEnabled(IsPlaying);
  RemoveFiles1->setEnabled(play && may_change);
  DecodeFiles1->setEnabled(play && may_change && decode_now);
  Play2->setEnabled(play);
  ToolbarButton972->setEnabled(decode && decode_now);
  DecodeMP3s1->setEnabled(decode && decode_now);
  ClearCollection1->setEnabled(decode);
  TrackBar1->setEnabled(play);
  ToolbarButton971->setEnabled(may_change);
  AddFiles1->setEnabled(may_change);
  ImportWinampPlaylist1->setEnabled(may_change);
}

void TfrmMain::Exit1Click() {
  close();
}

void TfrmMain::Contents1Click() {
  if (help_window_ == nullptr) help_window_ = new THelpWindow(this);
  help_window_->ShowTopic(settings::HelpFile(), settings::HelpTopic());
}

void TfrmMain::VisitOurWebSite1Click() {
  QDesktopServices::openUrl(QUrl(settings::HomePageAddress()));
}

void TfrmMain::FindMP3s1Click() {
  QDesktopServices::openUrl(QUrl(settings::FindMp3sAddress()));
}

void TfrmMain::AboutSpinvert1Click() {
  if (about_ != nullptr) about_->exec();
}

void TfrmMain::SongInformation1Click() {
  const QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr || props_ == nullptr) return;
  props_->SongFileName = SongPath(row);
  props_->exec();
}

// --- Playback ---------------------------------------------------------------

void TfrmMain::ToolbarButton974Click() {
  // A Stop not yet reported has closed the paused input: nothing is left to
  // resume, so Play opens the selected song afresh.
  if (IsPaused && !player_stopping_) {
    // Resumes the current input, whatever row is selected.
    Player->Play();
    return;
  }
  const QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr) return;
  // Replaces a song that plays: the selected one starts from its beginning.
  Player->InputOpen(SongPath(row));
  Player->Play();
}

void TfrmMain::ToolbarButton975Click() {
  Player->Pause();
}

void TfrmMain::ToolbarButton976Click() {
  player_stopping_ = true;
  Player->Stop();
  Player->InputClose();
  TrackBar1->setValue(0);
}

void TfrmMain::PlayerNotifyPlayerState(int state) {
  switch (state) {
    case audio::kStateStopped:
      IsPlaying = false;
      IsPaused = false;
      player_stopping_ = false;
      break;
    case audio::kStatePlaying:
      IsPlaying = true;
      break;
    case audio::kStatePaused:
      IsPlaying = false;
      IsPaused = true;
      break;
    default:  // the end of the input changes nothing
      break;
  }
}

void TfrmMain::PlayerNotifyInputPosition(unsigned offset, unsigned /*range*/) {
  if (player_stopping_) return;
  TrackBar1->setValue(static_cast<int>(offset));
}

void TfrmMain::PlayerNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                                         unsigned /*fractions*/) {
  if (player_stopping_) return;
  SetPanelText(
      2, u"Time: "_s + QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(hours),
                                         static_cast<int>(minutes), static_cast<int>(seconds)));
}

void TfrmMain::PlayerNotifyError(const QString& message) {
  // A song that cannot be opened or a sound device that cannot be used;
  // the engine reports the end of the input and the stop next.
  ShowApplicationError(*ui_, this, message);
}

// --- Export -----------------------------------------------------------------

void TfrmMain::ToolbarButton972Click() {
  if (IsExporting()) return;
  // Songs still being added would join the queue behind its count.
  if (IsAnalysing()) return;
  if (IsPlaying) {
    ShowMessage(*ui_, this, u"Spinvert cannot play songs and decode them at the same time."_s);
    return;
  }
  const QString folder = ui_->GetExistingDirectory(this, u"Select an output directory..."_s,
                                                   OutputFolderStart(budir_folder_));
  if (folder.isEmpty()) return;
  budir_folder_ = folder;
  audio::RemoveStalePartFiles(ToLocal8Bit(folder));  // leftovers of a killed export

  const std::uint64_t serial = export_.serial + 1;
  export_ = ExportRun{};
  export_.serial = serial;
  export_.running = true;
  Panel3->show();
  pbTotal->setRange(0, SongList->topLevelItemCount());
  pbTotal->setValue(0);
  pbCurrentSong->setValue(0);
  DecodeNextSong();
}

void TfrmMain::DecodeNextSong() {
  if (SongList->topLevelItemCount() == 0) {
    export_.running = false;
    const ExportReport report =
        ExportReportText(export_.written, export_.damaged, export_.failures);
    MessageDlg(*ui_, this, report.text,
               report.warn ? DialogType::kWarning : DialogType::kInformation, DialogButtons::kOk,
               report.details);
    // A new export may have begun while the message was open.
    if (!IsExporting()) Panel3->hide();
    return;
  }

  OutputFolder = budir_folder_;
  const QTreeWidgetItem* first = SongList->topLevelItem(0);
  CurrentSourcePath = first->text(0);
  const std::string source = SongPath(first);
  // The file-name part only, so the WAV lands in the folder whatever the
  // path holds; a name already used in this export gets a number.
  const std::string output_name = export_.names.ClaimFor(source);
  CurrentOutputName = FromLocal8Bit(output_name);

  // Repaints, and notifications already queued. A Cancel answered meanwhile
  // ends this step.
  const std::uint64_t serial = export_.serial;
  QCoreApplication::processEvents();
  if (!IsExporting() || export_.serial != serial) return;

  const std::string output = platform::JoinPath(ToLocal8Bit(OutputFolder), output_name);
  try {
    DiskWriter->SetInputName(source);
    DiskWriter->OutputOpen("wav:" + output);
    disk_writer_song_->Begin();
    // Captions take "&" as a mnemonic mark; the path shows it as written.
    QString shown = FromLocal8Bit(output);
    shown.replace(u'&', u"&&"_s);
    lbCurrentSong->setText(u"&Exporting: "_s + shown +
                           u" (File %1 of %2)"_s.arg(pbTotal->value() + 1).arg(pbTotal->maximum()));
    DiskWriter->Play();
  } catch (...) {
    // An engine that cannot start ends the export; its error box follows.
    EndExport();
    throw;
  }
}

void TfrmMain::FinishSong() {
  const audio::SongExport& song = *disk_writer_song_;
  switch (song.outcome()) {
    case audio::ExportOutcome::kWritten:
      ++export_.written;
      break;
    case audio::ExportOutcome::kWrittenWithWarnings: {
      ++export_.written;
      QStringList warnings;
      for (const std::string& warning : song.warnings()) {
        warnings << QString::fromStdString(warning);
      }
      export_.damaged << SongLine(CurrentSourcePath, warnings.join(u"; "_s));
      break;
    }
    default:
      export_.failures << SongLine(CurrentSourcePath, QString::fromStdString(song.reason()));
      break;
  }
  if (QTreeWidgetItem* first = SongList->topLevelItem(0)) DeleteRow(first);
  SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
  pbTotal->setValue(pbTotal->value() + 1);
  DecodeNextSong();
}

// The song at the head of the queue is settled by DiskWriter's reports
// alone; those of no export (or of a cancelled one) change nothing.
void TfrmMain::DiskWriterNotifyPlayerState(int state) {
  if (disk_writer_song_->OnPlayerState(state) && IsExporting()) FinishSong();
}

void TfrmMain::DiskWriterNotifyOutputWritten(const QString& path) {
  if (disk_writer_song_->OnOutputWritten(path.toStdString()) && IsExporting()) FinishSong();
}

void TfrmMain::DiskWriterNotifyError(const QString& message) {
  if (disk_writer_song_->OnError(message.toStdString()) && IsExporting()) FinishSong();
}

void TfrmMain::DiskWriterNotifyWarning(const QString& message) {
  disk_writer_song_->OnWarning(message.toStdString());
}

void TfrmMain::DiskWriterNotifyInputPosition(unsigned offset, unsigned /*range*/) {
  if (!IsExporting() || !disk_writer_song_->TakesProgress()) return;
  pbCurrentSong->setValue(static_cast<int>(offset));
}

void TfrmMain::DiskWriterNotifyInputPositionRange(int range) {
  if (!IsExporting() || !disk_writer_song_->TakesProgress()) return;
  pbCurrentSong->setMaximum(range);
}

void TfrmMain::Button1Click() {
  if (MessageDlg(*ui_, this, u"You are about to cancel the exporting to WAV files\rContinue?"_s,
                 DialogType::kWarning, DialogButtons::kYesNo) != BoxButton::kYes) {
    return;
  }
  // The export may have finished while the question was open.
  if (!IsExporting()) return;
  EndExport();
  // The engine removes the partial WAV file; an older file keeps its place.
  disk_writer_song_->Abort();
  DeleteAllRows();
  SetPanelText(0, SongCountText(0));
}

void TfrmMain::EndExport() {
  export_.running = false;
  Panel3->hide();
  ResetProgressPanel();
}

void TfrmMain::ResetProgressPanel() {
  lbCurrentSong->setText(u"&Exporting: [n/a]"_s);
  pbCurrentSong->setRange(0, 100);
  pbCurrentSong->setValue(0);
  pbTotal->setRange(0, 100);
  pbTotal->setValue(0);
}

}  // namespace spinvert
