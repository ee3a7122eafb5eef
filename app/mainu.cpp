#include "app/mainu.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <exception>
#include <optional>
#include <utility>

#include "analysis/playlist.h"
#include "app/aboutu.h"
#include "app/collection_export.h"
#include "app/collection_text.h"
#include "app/drop_file_target.h"
#include "app/export_panel.h"
#include "app/help_window.h"
#include "app/icons.h"
#include "app/run_guarded.h"
#include "app/song_intake.h"
#include "dialogs/multi_song_tags.h"
#include "dialogs/propsu.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

TfrmMain::TfrmMain(UiServices& ui, Options options, QWidget* parent)
    : QMainWindow(parent), ui_(&ui) {
  setObjectName(u"frmMain"_s);
  setWindowTitle(settings::ApplicationTitle());
  setWindowIcon(ProgramIcon());

  CreateMenus();
  CreateToolbar();
  CreateClientArea(options.read_tags ? std::move(options.read_tags)
                                     : [](const std::string& path) { return ReadSongTags(path); });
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
  intake_ = std::make_unique<SongIntake>(*songs_, ui, this,
                                         [this](const std::string& path) { return Analyse(path); });
  // DiskWriter as it is when an export starts (tools put in one of their own).
  export_ = std::make_unique<CollectionExport>(
      [this]() -> audio::AudioEngine& { return *DiskWriter; }, DiskWriterEvents, *songs_, *Panel3,
      ui, this, options.start_engine);
  ChainTabOrder();
  WriteWavTags1->setChecked(settings::WriteWavTags());
  ConnectHandlers();
  ConnectParts();
  ConnectEngines();
  PlaceAtStart();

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
  connect(AddFolder1, &QAction::triggered, this, Guarded(&TfrmMain::AddFolder1Click));
  connect(AddFolder2, &QAction::triggered, this, Guarded(&TfrmMain::AddFolder1Click));
  connect(StopAdding1, &QPushButton::clicked, this, Guarded(&TfrmMain::StopAdding1Click));
  connect(WriteWavTags1, &QAction::toggled, this, Guarded(&TfrmMain::WriteWavTags1Toggle));
  connect(SelectAll1, &QAction::triggered, SongList, &QTreeWidget::selectAll);
  connect(SongList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { RunHandler([&] { songs_->SortByColumn(column); }); });
  connect(SongList->header(), &QWidget::customContextMenuRequested, this,
          &TfrmMain::ShowColumnsMenu);
  connect(ColumnsMenu1, &QMenu::triggered, this,
          [this](QAction* item) { songs_->ShowColumn(item->data().toInt(), item->isChecked()); });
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
  // The popup's "&Decode Song(s)..." decodes the songs it was opened on.
  connect(DecodeFiles1, &QAction::triggered, this, Guarded(&TfrmMain::DecodeSelected1Click));
  connect(DecodeSelected1, &QAction::triggered, this, Guarded(&TfrmMain::DecodeSelected1Click));
  connect(RetryFailed1, &QAction::triggered, this, Guarded(&TfrmMain::RetryFailed1Click));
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

void TfrmMain::ConnectParts() {
  connect(intake_.get(), &SongIntake::StateChanged, this, [this] {
    StopAdding1->setVisible(IsAddingFolder());
    ApplicationEvents1Idle();
  });
  connect(intake_.get(), &SongIntake::CountChanged, this, &TfrmMain::ShowSongCount);
  connect(intake_.get(), &SongIntake::SelectedMeasured, this, [this](qint64 file_length) {
    SetPanelText(1, WavSizeText(file_length, QLocale::system()));
  });
  connect(export_.get(), &CollectionExport::SongStarted, this,
          [this](const QString& source, const QString& output_name) {
            CurrentSourcePath = source;
            CurrentOutputName = output_name;
          });
  connect(export_.get(), &CollectionExport::CountChanged, this, &TfrmMain::ShowSongCount);
}

void TfrmMain::ConnectEngines() {
  // Queued: the bridge emits on the player's worker thread, and each
  // notification must reach the window on its own thread, in order.
  // DiskWriter's go to the export's batch, on its thread (app/batch_runner.h).
  connect(PlayerEvents, &EngineBridge::Event, this, Guarded(&TfrmMain::PlayerEvent),
          Qt::QueuedConnection);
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
    // A close asked the running scan to end.
    if (intake_->Abandoned()) return false;
    // The loop never waits during a scan, so the idle rule runs here too.
    RunHandler([this] { ApplicationEvents1Idle(); });
    return true;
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

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing asks nothing and waits for nothing: a scan on the stack below
  // ends at the pump's next turn, queued measurements and folder walks are
  // dropped.
  intake_->Abandon();
  RunHandler([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  // No row stays selected while the window is torn down. The deselection is
  // not analysed again: that could ask about a missing file while closing.
  songs_->ClearSelectionQuietly();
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
  // The export's batch calls DiskWriter until its thread ends. The engines
  // may still report while they stop; their bridges outlive them.
  export_->Shutdown();
  Player.reset();
  DiskWriter.reset();
  if (analyser_hooks_owner == this) {
    analyser_hooks_owner = nullptr;
    TMPEGAudio::SetDefaultErrorCallback({});
    TMPEGAudio::SetPumpMessages({});
  }
}

void TfrmMain::RunHandler(const std::function<void()>& handler) {
  RunGuarded(*ui_, this, handler);
}

// --- Collection ---------------------------------------------------------------

QString TfrmMain::PanelText(int panel) const {
  return StatusPanels.at(panel)->text();
}

void TfrmMain::SetPanelText(int panel, const QString& text) {
  StatusPanels.at(panel)->setText(text);
}

void TfrmMain::ShowSongCount() {
  SetPanelText(0, SongCountText(songs_->Count()));
}

void TfrmMain::AddSong(const QString& path) {
  AddSong(ToLocal8Bit(path));
}

AnalysisQueue::Measured TfrmMain::Analyse(const std::string& path) {
  // The scan lets events run but the loop never waits, so the idle rule
  // does not run until it ends: the commands it turns off for a scan go off
  // now, and the idle rule after the scan turns them on again.
  ToolbarButton972->setEnabled(false);
  DecodeMP3s1->setEnabled(false);
  DecodeFiles1->setEnabled(false);
  DecodeSelected1->setEnabled(false);
  RetryFailed1->setEnabled(false);
  Analyser->SetFileName(path);
  return {Analyser->Info.Duration, Analyser->Info.FileLength};
}

void TfrmMain::OnSelectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
  if (songs_->IsRemoving()) return;
  for (const auto& change : songs_->SelectionChanges(selected, deselected)) {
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
  for (const QTreeWidgetItem* row : selected) serials.push_back(SongCollection::SerialOf(row));
  // One question for all: it names the song, or how many there are.
  const QString what =
      selected.size() == 1 ? selected.front()->text(0) : u"these %1 songs"_s.arg(selected.size());
  if (!Confirm(*ui_, this, u"Are you sure you would like to remove "_s + what + u"?"_s)) return;
  // A walk still pending would add rows after the removal; it stops first.
  intake_->StopAdding();
  // The question ran an event loop: the rows are looked up again.
  songs_->Remove(serials);
  ShowSongCount();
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

void TfrmMain::ShowColumnsMenu(const QPoint& pos) {
  for (QAction* item : ColumnsMenu1->actions()) {
    item->setChecked(!SongList->isColumnHidden(item->data().toInt()));
  }
  ColumnsMenu1->popup(SongList->header()->mapToGlobal(pos));
}

void TfrmMain::ClearCollection1Click() {
  if (IsExporting()) return;
  if (!Confirm(*ui_, this, u"Are you sure you would like to clear all the songs?"_s)) return;
  // Nothing a pending walk finds may join the cleared collection.
  intake_->DropPending();
  songs_->Clear();
  ShowSongCount();
}

void TfrmMain::ImportWinampPlaylist1Click() {
  if (IsExporting()) return;
  const QStringList chosen = ui_->GetOpenFileNames(
      this, {u"Import Winamp Playlist"_s, u"Winamp Playlists (*.m3u)"_s, /*multiple=*/false});
  if (chosen.isEmpty()) return;
  const std::string playlist = ToLocal8Bit(chosen.front());
  std::vector<std::string> entries;
  if (const platform::Status read = ReadPlaylist(playlist, entries); !read.ok()) {
    ShowApplicationError(
        *ui_, this,
        FromLocal8Bit("Cannot open file \"" + playlist + "\". " + PlaylistErrorText(read.code())));
    return;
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
  intake_->MeasureSelected(SongCollection::SerialOf(row));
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
  const bool decode_now = !IsAnalysing() && intake_->Waiting() == 0 && !IsAddingFolder();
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
  DecodeSelected1->setEnabled(play && may_change && decode_now);
  RetryFailed1->setEnabled(may_change && decode_now && export_->HasFailedRows());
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
  if (const QList<QTreeWidgetItem*> rows = SelectedRows(); rows.size() > 1) {
    EditSelectedSongsTags(rows);
    return;
  }
  const QTreeWidgetItem* row = SelectedRow();
  if (row == nullptr || props_ == nullptr) return;
  const std::uint64_t serial = SongCollection::SerialOf(row);
  props_->SongFileName = SongPath(row);
  props_->exec();
  // A save changes what the file holds: the row shows it at once.
  songs_->RefreshTags(serial);
}

void TfrmMain::EditSelectedSongsTags(const QList<QTreeWidgetItem*>& rows) {
  std::vector<std::uint64_t> serials;
  std::vector<std::string> paths;
  for (const QTreeWidgetItem* row : rows) {
    serials.push_back(SongCollection::SerialOf(row));
    paths.push_back(SongPath(row));
  }
  MultiSongTagEditor editor(*ui_, this);
  editor.SetSongs(std::move(paths));
  editor.exec();
  // The dialog ran an event loop: the rows are found again by serial.
  for (const std::uint64_t serial : serials) songs_->RefreshTags(serial);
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
  Decode(CollectionExport::Scope::kAll);
}

void TfrmMain::DecodeSelected1Click() {
  Decode(CollectionExport::Scope::kSelected);
}

void TfrmMain::RetryFailed1Click() {
  Decode(CollectionExport::Scope::kFailed);
}

void TfrmMain::Decode(CollectionExport::Scope scope) {
  if (IsExporting()) return;
  // Songs still being added would join the queue behind its count.
  if (IsAnalysing()) return;
  if (IsPlaying) {
    ShowMessage(*ui_, this, u"Spinvert cannot play songs and decode them at the same time."_s);
    return;
  }
  // The rows are taken now: the dialogs below change nothing in the list.
  const std::vector<std::uint64_t> rows = export_->RowsFor(scope);
  if (rows.empty()) return;
  const QString folder = export_->ChooseFolder();
  if (folder.isEmpty()) return;
  const std::optional<settings::ExportChoices> choices = export_->ConfirmSettings(folder, rows);
  if (!choices) return;
  OutputFolder = choices->output_folder;
  // The settings' tags choice is the menu's.
  WriteWavTags1->setChecked(choices->tags);
  export_->Start(*choices, rows);
}

}  // namespace spinvert
