#include "app/mainu.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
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
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "analysis/counted.h"
#include "analysis/playlist.h"
#include "analysis/song_folder.h"
#include "app/aboutu.h"
#include "app/collection_text.h"
#include "app/drop_file_target.h"
#include "app/help_window.h"
#include "app/icons.h"
#include "audio/wav_tags.h"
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
// The value a column sorts by, where its text would sort wrongly ("10:00"
// before "9:59"): seconds, bytes, the track number.
constexpr int kSortRole = Qt::UserRole + 2;

// Thrown by the analyser's pump once the window has closed during a scan:
// it unwinds the scan (which closes its file) up to the handler that began
// the drain, which drops it. Not a std::exception, so no error box shows it.
struct ScanAbandoned {};

// A row that sorts the way its columns read: numbers by value, text in
// natural order without regard to case, unmeasured and untagged rows last.
class SongRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    const QVariant mine = data(column, kSortRole), theirs = other.data(column, kSortRole);
    if (mine.isValid() || theirs.isValid()) {
      if (!mine.isValid()) return false;
      if (!theirs.isValid()) return true;
      return mine.toLongLong() < theirs.toLongLong();
    }
    const QString a = text(column), b = other.text(column);
    if (a.isEmpty() != b.isEmpty()) return b.isEmpty();
    return Collator().compare(a, b) < 0;
  }

 private:
  static const QCollator& Collator() {
    static const QCollator collator = [] {
      QCollator natural;
      natural.setNumericMode(true);
      natural.setCaseSensitivity(Qt::CaseInsensitive);
      return natural;
    }();
    return collator;
  }
};

// "1 song", "2 songs": a count with its noun in the right number.
QString Counted(qsizetype count, const char* one, const char* many) {
  return QString::fromStdString(spinvert::Counted(static_cast<std::uint64_t>(count), one, many));
}

// The window's sizes are outer sizes: its frame included.
constexpr QSize kMinimumSize(690, 340);
constexpr QSize kStartSize(696, 350);

// One line of the export's closing report: the song and what happened to it.
QString SongLine(const QString& song, const std::string& reason) {
  return QString::fromStdString(audio::SongLine(song.toStdString(), reason));
}

QString SongsText(qsizetype count) {
  return count == 1 ? u"one song"_s : u"%1 songs"_s.arg(count);
}

// The time left, rounded up to what a person reads: seconds under a
// minute, else minutes.
QString TimeLeftText(qint64 ms) {
  const qint64 seconds = (ms + 999) / 1000;
  if (seconds < 60) return Counted(seconds, "second", "seconds") + u" left"_s;
  const qint64 minutes = (seconds + 59) / 60;
  return Counted(minutes, "minute", "minutes") + u" left"_s;
}

struct ExportReport {
  QString text;     // a few lines, whatever the number of songs
  QString details;  // one line per song written with damage or failed
  bool warn = false;
};

ExportReport ExportReportText(int written, const QStringList& damaged, const QStringList& failures,
                              const QStringList& warnings) {
  ExportReport report;
  if (failures.isEmpty()) {
    report.text = u"Completed Decoding Process!  Thank you for using Spinvert!"_s;
  } else {
    report.text =
        u"Decoding finished, but %1 could not be decoded."_s.arg(SongsText(failures.size()));
  }
  if (damaged.isEmpty() && failures.isEmpty()) {
    if (!warnings.isEmpty()) {
      report.warn = true;
      report.text += u"\n\nThe details say what was noticed in the output folder."_s;
      report.details = u"Output folder:\n"_s + warnings.join(u'\n');
    }
    return report;
  }
  report.warn = true;
  const qsizetype total = written + failures.size();
  report.text += u"\n\n%1 of %2 written"_s.arg(written).arg(Counted(total, "song", "songs"));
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
  if (!warnings.isEmpty()) {
    report.details += u"\n\nOutput folder:\n"_s + warnings.join(u'\n');
  }
  return report;
}

}  // namespace

// A folder walked on a worker thread. The thread only fills `result` and
// sets `done`; the window polls and takes the result on its own thread. A
// Stop or a close asks the walk to stop, which it does at the next folder
// entry; the window joins the thread once it is done, at the latest when
// the window goes.
struct TfrmMain::FolderWalk {
  std::string folder;
  std::stop_source stop;
  std::thread thread;
  std::mutex mutex;
  bool done = false;
  SongFolder result;

  bool Done() {
    const std::lock_guard lock(mutex);
    return done;
  }
};

QString OutputFolderStart(const QString& last) {
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString home = QDir::homePath();
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Systems without a desktop folder still give its usual path.
  if (!desktop.isEmpty() && desktop != home && QFileInfo(desktop).isDir()) return desktop;
  return home;
}

TfrmMain::TfrmMain(UiServices& ui, Options options, QWidget* parent)
    : QMainWindow(parent),
      ui_(&ui),
      read_tags_(options.read_tags ? options.read_tags
                                   : [](const std::string& path) { return ReadSongTags(path); }),
      analyses_(AnalysisHooks()) {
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
  disk_writer_controls_ = audio::BatchEngineFor(*DiskWriter);
  export_batch_ = std::make_unique<audio::ExportBatch>(
      std::vector<audio::BatchEngine*>{disk_writer_controls_.get()},
      static_cast<audio::ExportBatchListener&>(*this));
  // Tab goes from the list through the toolbar to the export's Cancel.
  setTabOrder(SongList, ToolbarButton971);
  setTabOrder(ToolbarButton971, ToolbarButton977);
  setTabOrder(ToolbarButton977, ToolbarButton974);
  setTabOrder(ToolbarButton974, ToolbarButton975);
  setTabOrder(ToolbarButton975, ToolbarButton976);
  setTabOrder(ToolbarButton976, TrackBar1);
  setTabOrder(TrackBar1, ToolbarButton972);
  setTabOrder(ToolbarButton972, Button1);
  setTabOrder(Button1, StopAdding1);
  folder_poll_ = new QTimer(this);
  folder_poll_->setInterval(20);
  WriteWavTags1->setChecked(settings::WriteWavTags());
  ApplyHiddenColumns();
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
  StopFolderWalks();
  for (const std::shared_ptr<FolderWalk>& walk : ending_walks_) walk->thread.join();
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
  connect(AddFolder1, &QAction::triggered, this, Guarded(&TfrmMain::AddFolder1Click));
  connect(AddFolder2, &QAction::triggered, this, Guarded(&TfrmMain::AddFolder1Click));
  connect(StopAdding1, &QPushButton::clicked, this, Guarded(&TfrmMain::StopAdding1Click));
  connect(WriteWavTags1, &QAction::toggled, this, Guarded(&TfrmMain::WriteWavTags1Toggle));
  connect(SelectAll1, &QAction::triggered, SongList, &QTreeWidget::selectAll);
  connect(folder_poll_, &QTimer::timeout, this,
          [this] { RunHandler([this] { PollFolderWalk(); }); });
  connect(SongList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { RunHandler([&] { SortByColumn(column); }); });
  connect(SongList->header(), &QWidget::customContextMenuRequested, this,
          &TfrmMain::ShowColumnsMenu);
  connect(ColumnsMenu1, &QMenu::triggered, this, [this](QAction* item) {
    SongList->setColumnHidden(item->data().toInt(), !item->isChecked());
    QList<int> hidden;
    for (int column = kTitle; column < kColumnCount; ++column) {
      if (SongList->isColumnHidden(column)) hidden << column;
    }
    settings::SetHiddenColumns(hidden);
    FitFilenameColumn();
  });
  // The Menu key and Shift+F10 open the popup at the current row.
  SongList->installEventFilter(this);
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
  connect(SongList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // A request from the keyboard comes with no mouse position of use.
    if (SongList->viewport()->rect().contains(pos) && QGuiApplication::mouseButtons() != 0) {
      PopupMenu1->popup(SongList->viewport()->mapToGlobal(pos));
    } else {
      ShowPopupAtCurrentRow();
    }
  });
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
  connect(PlayerEvents, &EngineBridge::Event, this, Guarded(&TfrmMain::PlayerEvent), kQueued);
  connect(DiskWriterEvents, &EngineBridge::Event, this, Guarded(&TfrmMain::DiskWriterEvent),
          kQueued);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick && watched == SongList->viewport()) {
    RunHandler([this] { ToolbarButton974Click(); });
  }
  if (event->type() == QEvent::KeyPress && watched == SongList) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Menu ||
        (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
      ShowPopupAtCurrentRow();
      return true;
    }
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
  TMPEGAudio::SetPumpMessages([this] {
    QCoreApplication::processEvents();
    if (abandon_scan_) throw ScanAbandoned{};
    // The loop never waits during a scan, so the idle rule runs here too.
    RunHandler([this] { ApplicationEvents1Idle(); });
  });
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
  // Closing asks nothing and waits for nothing: a scan on the stack below
  // ends at the pump's next turn, queued measurements and folder walks are
  // dropped.
  if (IsAnalysing()) abandon_scan_ = true;
  analyses_.Clear();
  StopFolderWalks();
  folder_poll_->stop();
  StopAdding1->hide();
  RunHandler([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  // No row stays selected while the window is torn down. The deselection is
  // not analysed again: that could ask about a missing file while closing.
  deleting_rows_ = true;
  SongList->clearSelection();
  deleting_rows_ = false;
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
  } catch (const ScanAbandoned&) {
    // The window closed during a scan; the scan has been unwound.
  }
}

// --- Collection ---------------------------------------------------------------

std::string TfrmMain::SongPath(const QTreeWidgetItem* row) {
  return row->data(0, kPathRole).toByteArray().toStdString();
}

QTreeWidgetItem* TfrmMain::SelectedRow() const {
  QTreeWidgetItem* current = SongList->currentItem();
  if (current != nullptr && current->isSelected()) return current;
  if (!SongList->selectionModel()->hasSelection()) return nullptr;
  const QModelIndexList rows = SongList->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  return SongList->topLevelItem(rows.front().row());
}

QList<QTreeWidgetItem*> TfrmMain::SelectedRows() const {
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < SongList->topLevelItemCount(); ++i) {
    if (QTreeWidgetItem* row = SongList->topLevelItem(i); row->isSelected()) rows << row;
  }
  return rows;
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
  if (!HasAddressScheme(path) && QFileInfo(caption).isDir()) {
    AddFolder(caption);
    return;
  }
  if (HasAddressScheme(path) || !IsSupportedSongPath(path)) {
    ShowMessage(*ui_, this,
                caption +
                    u" is an invalid file.  Spinvert only accepts *.mp3, *.mp2, and *.mp1 "
                    u"files."_s);
    return;
  }
  QTreeWidgetItem* row = NewRow(path);
  SongList->addTopLevelItem(row);
  try {
    analyses_.Measure(row->data(0, kSerialRole).value<std::uint64_t>());
  } catch (const ScanAbandoned&) {
    // The window closed during the scan.
  }
}

QTreeWidgetItem* TfrmMain::NewRow(const std::string& path) {
  auto* row = new SongRow(QStringList{FromLocal8Bit(path)});
  const std::uint64_t serial = next_serial_++;
  row->setData(0, kPathRole, QByteArray::fromStdString(path));
  row->setData(0, kSerialRole, QVariant::fromValue(serial));
  row->setTextAlignment(kDuration, Qt::AlignCenter);
  row->setTextAlignment(kFileSize, Qt::AlignCenter);
  row->setTextAlignment(kTrack, Qt::AlignCenter);
  rows_[serial] = row;
  return row;
}

QTreeWidgetItem* TfrmMain::FindRow(std::uint64_t serial) const {
  const auto found = rows_.find(serial);
  return found != rows_.end() ? found->second : nullptr;
}

void TfrmMain::FillTags(QTreeWidgetItem* row) {
  const SongTags tags = read_tags_ ? read_tags_(SongPath(row)) : SongTags{};
  row->setText(kTitle, QString::fromStdString(tags.title.text));
  row->setText(kArtist, QString::fromStdString(tags.artist.text));
  row->setText(kAlbum, QString::fromStdString(tags.album.text));
  if (tags.track.number != 0) {
    row->setText(kTrack, tags.track.total != 0
                             ? u"%1/%2"_s.arg(tags.track.number).arg(tags.track.total)
                             : QString::number(tags.track.number));
    row->setData(kTrack, kSortRole, static_cast<qlonglong>(tags.track.number));
  }
}

void TfrmMain::AddFolder(const QString& folder) {
  JoinEndedFolderWalks();
  auto walk = std::make_shared<FolderWalk>();
  walk->folder = ToLocal8Bit(folder);
  // The window owns the walk and joins its thread, so the thread may use it
  // without sharing it.
  walk->thread = std::thread([walk = walk.get()] {
    SongFolder found = FindSongs(walk->folder, walk->stop.get_token());
    const std::lock_guard lock(walk->mutex);
    walk->result = std::move(found);
    walk->done = true;
  });
  walks_.push_back(walk);
  StopAdding1->show();
  folder_poll_->start();
  ApplicationEvents1Idle();
}

bool TfrmMain::IsAddingFolder() const {
  return !walks_.empty();
}

void TfrmMain::PollFolderWalk() {
  // Walks finish in any order; their songs join in the order they were asked for.
  while (!walks_.empty()) {
    const std::shared_ptr<FolderWalk> walk = walks_.front();
    SongFolder found;
    {
      const std::lock_guard lock(walk->mutex);
      if (!walk->done) return;
      found = std::move(walk->result);
    }
    walk->thread.join();
    walks_.pop_front();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(found.songs.size()));
    for (const FoundSong& song : found.songs) rows << NewRow(song.path);
    SongList->addTopLevelItems(rows);
    for (const QTreeWidgetItem* row : rows) {
      analyses_.MeasureLater(row->data(0, kSerialRole).value<std::uint64_t>());
    }
    SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
    if (walks_.empty()) EndAdding();
    const QString shown = FromLocal8Bit(walk->folder);
    if (found.songs.empty() && found.problems.empty()) {
      ShowMessage(*ui_, this, u"No songs were found in "_s + shown + u"."_s);
    } else if (!found.problems.empty()) {
      QStringList lines;
      for (const FolderProblem& problem : found.problems) {
        lines << FromLocal8Bit(problem.path) + u": "_s + FromLocal8Bit(problem.reason);
      }
      MessageDlg(*ui_, this,
                 Counted(static_cast<qsizetype>(found.problems.size()), "folder", "folders") +
                     u" beneath "_s + shown + u" could not be read or loop back; "_s +
                     Counted(static_cast<qsizetype>(found.songs.size()), "song was", "songs were") +
                     u" added."_s,
                 DialogType::kWarning, DialogButtons::kOk, lines.join(u'\n'));
    }
  }
}

void TfrmMain::EndAdding() {
  StopFolderWalks();
  folder_poll_->stop();
  StopAdding1->hide();
  ApplicationEvents1Idle();
}

void TfrmMain::StopAdding1Click() {
  // The walks stop at their next folder entry; what they found is dropped.
  // Rows of walks that ended before stay, and so do their measurements.
  EndAdding();
}

void TfrmMain::StopFolderWalks() {
  for (const std::shared_ptr<FolderWalk>& walk : walks_) {
    walk->stop.request_stop();
    ending_walks_.push_back(walk);
  }
  walks_.clear();
}

void TfrmMain::JoinEndedFolderWalks() {
  std::erase_if(ending_walks_, [](const std::shared_ptr<FolderWalk>& walk) {
    if (!walk->Done()) return false;
    walk->thread.join();
    return true;
  });
}

int TfrmMain::FolderWalksRunning() const {
  const auto running = [](const std::shared_ptr<FolderWalk>& walk) { return !walk->Done(); };
  return static_cast<int>(std::ranges::count_if(walks_, running) +
                          std::ranges::count_if(ending_walks_, running));
}

void TfrmMain::ScheduleAnalysis() {
  if (analysis_scheduled_) return;
  analysis_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    analysis_scheduled_ = false;
    slice_.start();
    RunHandler([this] { analyses_.Resume(); });
    ApplicationEvents1Idle();
  });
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
            row->setText(kDuration, FormatDurationText(measured.duration));
            row->setData(kDuration, kSortRole, static_cast<qlonglong>(measured.duration));
            row->setText(kFileSize, SizeText(measured.file_length, QLocale::system()));
            row->setData(kFileSize, kSortRole, static_cast<qlonglong>(measured.file_length));
            FillTags(row);
            SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
          },
      .show_selected =
          [this](const AnalysisQueue::Measured& measured) {
            SetPanelText(1, WavSizeText(measured.file_length, QLocale::system()));
          },
      .close = [this] { close(); },
      .schedule = [this] { ScheduleAnalysis(); },
      // A slice of background measuring lasts about 30 ms, so the window
      // keeps answering while thousands of songs are measured.
      .should_yield = [this] { return !slice_.isValid() || slice_.elapsed() >= 30; },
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
  rows_.erase(row->data(0, kSerialRole).value<std::uint64_t>());
  delete row;
  if (SelectedRow() != kept) {
    SongList->selectionModel()->clear();
    if (kept != nullptr) kept->setSelected(true);
  }
  deleting_rows_ = false;
}

void TfrmMain::DeleteAllRows() {
  deleting_rows_ = true;
  rows_.clear();
  SongList->clear();
  deleting_rows_ = false;
}

void TfrmMain::OnSelectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
  if (deleting_rows_) return;
  std::vector<std::pair<QTreeWidgetItem*, bool>> changes;
  // The row losing the selection is reported before the row gaining it.
  for (const auto* range : {&deselected, &selected}) {
    for (const QItemSelectionRange& part : *range) {
      for (int i = part.top(); i <= part.bottom() && changes.size() < 3; ++i) {
        if (QTreeWidgetItem* row = SongList->topLevelItem(i)) {
          changes.emplace_back(row, range == &selected);
        }
      }
    }
  }
  if (changes.size() > 2) {
    // Many rows at once (Ctrl+A, Shift+click): the panels follow the row
    // the commands act on; each row is not measured again.
    changes.clear();
    if (QTreeWidgetItem* row = SelectedRow()) changes.emplace_back(row, true);
  }
  for (const auto& change : changes) {
    RunHandler([&] { SongListSelectItem(change.first, change.second); });
  }
  RunHandler([this] { ApplicationEvents1Idle(); });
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
  const QList<QTreeWidgetItem*> selected = SelectedRows();
  if (selected.isEmpty()) return;
  std::vector<std::uint64_t> serials;
  for (const QTreeWidgetItem* row : selected) {
    serials.push_back(row->data(0, kSerialRole).value<std::uint64_t>());
  }
  // One question for all: it names the song, or how many there are.
  const QString what =
      selected.size() == 1 ? selected.front()->text(0) : u"these %1 songs"_s.arg(selected.size());
  if (!Confirm(*ui_, this, u"Are you sure you would like to remove "_s + what + u"?"_s)) return;
  // The question ran an event loop: look the rows up again.
  deleting_rows_ = true;
  for (const std::uint64_t serial : serials) {
    if (QTreeWidgetItem* row = FindRow(serial)) {
      rows_.erase(serial);
      delete row;
    }
  }
  SongList->selectionModel()->clear();
  deleting_rows_ = false;
  SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
  ApplicationEvents1Idle();
}

void TfrmMain::AddFolder1Click() {
  if (IsExporting()) return;
  const QString folder = ui_->GetExistingDirectory(this, u"Add Folder"_s, last_song_folder_);
  if (folder.isEmpty()) return;
  last_song_folder_ = folder;
  AddFolder(folder);
}

void TfrmMain::WriteWavTags1Toggle(bool checked) {
  settings::SetWriteWavTags(checked);
}

void TfrmMain::ShowPopupAtCurrentRow() {
  QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr) row = SongList->currentItem();
  QRect place = row != nullptr ? SongList->visualItemRect(row) : QRect();
  if (!place.isValid() || !SongList->viewport()->rect().intersects(place)) {
    place = QRect(QPoint(0, 0), QSize(1, 1));
  }
  PopupMenu1->popup(SongList->viewport()->mapToGlobal(place.bottomLeft() + QPoint(8, 0)));
}

void TfrmMain::SortByColumn(int column) {
  // The first click sorts up, the next on the same column down.
  const Qt::SortOrder order = sort_column_ == column && sort_order_ == Qt::AscendingOrder
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder;
  sort_column_ = column;
  sort_order_ = order;
  SongList->sortItems(column, order);
  SongList->header()->setSortIndicatorShown(true);
  SongList->header()->setSortIndicator(column, order);
  if (QTreeWidgetItem* row = SelectedRow()) SongList->scrollToItem(row);
}

void TfrmMain::ShowColumnsMenu(const QPoint& pos) {
  for (QAction* item : ColumnsMenu1->actions()) {
    item->setChecked(!SongList->isColumnHidden(item->data().toInt()));
  }
  ColumnsMenu1->popup(SongList->header()->mapToGlobal(pos));
}

void TfrmMain::ApplyHiddenColumns() {
  const QList<int> hidden = settings::HiddenColumns();
  for (int column = kTitle; column < kColumnCount; ++column) {
    SongList->setColumnHidden(column, hidden.contains(column));
  }
  FitFilenameColumn();
}

void TfrmMain::FitFilenameColumn() {
  // Alone, the file name takes the room a wider window gives; with tag
  // columns beside it, it keeps its 450 pixels and the list scrolls.
  bool tags_shown = false;
  for (int column = kTitle; column < kColumnCount; ++column) {
    tags_shown = tags_shown || !SongList->isColumnHidden(column);
  }
  SongList->header()->setSectionResizeMode(
      kFilename, tags_shown ? QHeaderView::Interactive : QHeaderView::Stretch);
  if (tags_shown) SongList->setColumnWidth(kFilename, 450);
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
  const bool play_available = SongList->selectionModel()->hasSelection() || IsPaused;
  const bool collection_not_empty = SongList->topLevelItemCount() > 0;
  // While an export runs the collection is its queue: nothing may change it
  // or start a second export.
  const bool may_change = !IsExporting();

  // "Same as" a button copies the state just given to it.
  const bool play = play_available;
  const bool decode = collection_not_empty && may_change;
  // An export waits for the analyser: songs still being measured would join
  // the queue behind its count, so it cannot start while a scan runs.
  // Rows of a folder still being walked or measured would join it too.
  const bool decode_now = !IsAnalysing() && analyses_.Waiting() == 0 && !IsAddingFolder();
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
  AddFolder1->setEnabled(may_change);
  AddFolder2->setEnabled(may_change);
  SelectAll1->setEnabled(collection_not_empty);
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

void TfrmMain::PlayerEvent(const audio::EngineEvent& event) {
  switch (event.kind) {
    case audio::EngineEvent::Kind::kState:
      PlayerNotifyPlayerState(event.state);
      break;
    case audio::EngineEvent::Kind::kPosition:
      PlayerNotifyInputPosition(event.offset);
      break;
    case audio::EngineEvent::Kind::kTimecode:
      PlayerNotifyInputTimecode(event.hours(), event.minutes(), event.whole_seconds());
      break;
    case audio::EngineEvent::Kind::kError:
      PlayerNotifyError(QString::fromStdString(event.text));
      break;
    default:  // the device's range, warnings and files are not shown while playing
      break;
  }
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

void TfrmMain::PlayerNotifyInputPosition(unsigned offset) {
  if (player_stopping_) return;
  TrackBar1->setValue(static_cast<int>(offset));
}

void TfrmMain::PlayerNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds) {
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
  OutputFolder = budir_folder_;

  const std::uint64_t serial = export_.serial + 1;
  export_ = ExportRun{};
  export_.serial = serial;
  export_.running = true;
  Panel3->show();
  // Repaints, and events already queued. A Cancel answered meanwhile ends
  // the export before it starts.
  QCoreApplication::processEvents();
  if (!IsExporting() || export_.serial != serial) return;

  // The queue is the list in the order shown. A song's WAV takes the
  // song's file name (the batch's namer); the batch numbers names used in
  // this export.
  std::vector<audio::BatchSong> songs;
  for (int i = 0; i < SongList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = SongList->topLevelItem(i);
    audio::BatchSong song;
    song.source = SongPath(row);
    songs.push_back(std::move(song));
    export_.rows.push_back(row->data(0, kSerialRole).value<std::uint64_t>());
    export_.sources << row->text(0);
  }
  pbTotal->setRange(0, SongList->topLevelItemCount());
  pbTotal->setValue(0);
  pbCurrentSong->setValue(0);
  export_.started_ms = QDateTime::currentMSecsSinceEpoch();
  UpdateTotalProgress();
  audio::BatchOptions options;
  options.output_folder = ToLocal8Bit(folder);
  // The song's merged tags go into the WAV unless the user turned that off.
  options.tags = WriteWavTags1->isChecked();
  try {
    export_batch_->Start(std::move(options), std::move(songs));
  } catch (...) {
    // An engine that cannot start ends the export; its error box follows.
    EndExport();
    throw;
  }
}

void TfrmMain::OnSongStarted(std::size_t index, int /*slot*/, const std::string& output) {
  if (!IsExporting()) return;
  export_.row = export_.rows[index];
  export_.song_started = false;
  CurrentSourcePath = export_.sources[static_cast<qsizetype>(index)];
  CurrentOutputName = FromLocal8Bit(std::string(platform::FileNamePart(output)));
  // Captions take "&" as a mnemonic mark; the path shows it as written.
  QString shown = FromLocal8Bit(output);
  shown.replace(u'&', u"&&"_s);
  lbCurrentSong->setText(u"&Exporting: "_s + shown +
                         u" (File %1 of %2)"_s.arg(pbTotal->value() + 1).arg(pbTotal->maximum()));
}

void TfrmMain::OnSongSettled(const audio::SongReport& report) {
  if (!IsExporting()) return;
  const QString source = export_.sources[static_cast<qsizetype>(report.index)];
  switch (report.result) {
    case audio::SongResult::kWritten:
      ++export_.written;
      break;
    case audio::SongResult::kDamaged:
      ++export_.written;
      export_.damaged << SongLine(source, report.reason);
      break;
    case audio::SongResult::kFailed:
      export_.failures << SongLine(source, report.reason);
      break;
    case audio::SongResult::kSkipped:
    case audio::SongResult::kCancelled:
      return;
  }
  // The song's own row, wherever a sort has put it meanwhile.
  if (QTreeWidgetItem* row = FindRow(export_.rows[report.index])) DeleteRow(row);
  SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
  pbTotal->setValue(pbTotal->value() + 1);
  UpdateTotalProgress();
}

void TfrmMain::OnBatchWarning(const std::string& message) {
  if (IsExporting()) export_.warnings << FromLocal8Bit(message);
}

void TfrmMain::OnBatchFinished(const audio::BatchCounts& /*counts*/) {
  if (!IsExporting()) return;
  export_.running = false;
  const ExportReport report =
      ExportReportText(export_.written, export_.damaged, export_.failures, export_.warnings);
  NotifyExportEnd(report.text);
  MessageRequest box{report.warn ? u"Warning"_s : u"Information"_s,
                     report.text,
                     report.warn ? BoxIcon::kWarning : BoxIcon::kInformation,
                     {BoxButton::kOk, BoxButton::kOpenFolder},
                     BoxButton::kOk,
                     BoxButton::kOk,
                     report.details};
  const QString folder = OutputFolder;
  if (ui_->ShowMessageBox(this, box) == BoxButton::kOpenFolder) {
    // The desktop's file manager, through Qt.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  }
  // A new export may have begun while the message was open.
  if (!IsExporting()) Panel3->hide();
}

// DiskWriter's reports go to the batch alone; those of no export (or of a
// cancelled one) change nothing.
void TfrmMain::DiskWriterEvent(const audio::EngineEvent& event) {
  export_batch_->Handle(event);
}

void TfrmMain::OnSongProgress(std::size_t /*index*/, int /*slot*/, unsigned offset,
                              unsigned range) {
  if (!IsExporting()) return;
  pbCurrentSong->setMaximum(static_cast<int>(range));
  pbCurrentSong->setValue(static_cast<int>(offset));
  export_.song_started = true;
  UpdateTotalProgress();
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
  export_batch_->Abort();
  DeleteAllRows();
  SetPanelText(0, SongCountText(0));
}

void TfrmMain::UpdateTotalProgress() {
  // The songs done and the part of the current one, as a share of the run.
  const int total = pbTotal->maximum();
  if (total <= 0) return;
  double current = 0;
  if (export_.song_started && pbCurrentSong->maximum() > pbCurrentSong->minimum()) {
    current = static_cast<double>(pbCurrentSong->value() - pbCurrentSong->minimum()) /
              (pbCurrentSong->maximum() - pbCurrentSong->minimum());
  }
  const double done = std::min(1.0, (pbTotal->value() + current) / total);
  QString text = u"%1%"_s.arg(static_cast<int>(done * 100));
  const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - export_.started_ms;
  // An estimate only once enough is done to make one.
  if (done >= 0.02 && done < 1.0 && elapsed >= 1000) {
    text += u" \u2013 "_s + TimeLeftText(static_cast<qint64>(elapsed * (1.0 - done) / done));
  }
  pbTotal->setFormat(text);
  pbTotal->setAccessibleDescription(text);
}

void TfrmMain::EndExport() {
  export_.running = false;
  Panel3->hide();
  ResetProgressPanel();
}

void TfrmMain::NotifyExportEnd(const QString& text) {
  // Only a window in the background needs telling; without a session bus
  // (a bare X server, a service) there is no one to tell.
  if (isActiveWindow()) return;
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

void TfrmMain::ResetProgressPanel() {
  lbCurrentSong->setText(u"&Exporting: [n/a]"_s);
  pbCurrentSong->setRange(0, 100);
  pbCurrentSong->setValue(0);
  pbTotal->setRange(0, 100);
  pbTotal->setValue(0);
  pbTotal->setFormat(u"%p%"_s);
}

}  // namespace spinvert
