#include "app/mainu.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

#include "analysis/playlist.h"
#include "app/aboutu.h"
#include "app/collection_text.h"
#include "app/drop_file_target.h"
#include "app/help_window.h"
#include "app/icons.h"
#include "dialogs/propsu.h"
#include "platform/platform.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kSerialRole = Qt::UserRole + 1;

QToolButton* ToolbarButton(QToolBar* toolbar, const QString& name, const QString& caption,
                           const QIcon& icon, int min_width) {
  auto* button = new QToolButton(toolbar);
  button->setObjectName(name);
  button->setText(caption);
  button->setIcon(icon);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  button->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly
                                               : Qt::ToolButtonTextBesideIcon);
  button->setMinimumWidth(min_width);
  toolbar->addWidget(button);
  return button;
}

QAction* MenuItem(QMenu* menu, const QString& name, const QString& caption,
                  const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  action->setShortcut(shortcut);
  return action;
}

}  // namespace

TfrmMain::TfrmMain(UiServices& ui, Options options, QWidget* parent)
    : QMainWindow(parent), ui_(&ui) {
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
  ConnectHandlers();
  ConnectEngines();

  FormConstrainedResize();
  resize(696, 350);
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

// --- Layout -----------------------------------------------------------------

void TfrmMain::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(u"MainMenu1"_s);
  bar->setWindowTitle(u"Menu Bar"_s);

  File1 = bar->addMenu(u"&File"_s);
  File1->setObjectName(u"File1"_s);
  ImportWinampPlaylist1 =
      MenuItem(File1, u"ImportWinampPlaylist1"_s, u"&Import Winamp Playlist..."_s);
  File1->addSeparator();
  AddFiles1 = MenuItem(File1, u"AddFiles1"_s, u"&Add File(s)..."_s, QKeySequence(Qt::Key_Insert));
  RemoveFiles1 =
      MenuItem(File1, u"RemoveFiles1"_s, u"&Remove File(s)..."_s, QKeySequence(Qt::Key_Delete));
  ClearCollection1 = MenuItem(File1, u"ClearCollection1"_s, u"&Clear Collection"_s);
  File1->addSeparator();
  DecodeMP3s1 = MenuItem(File1, u"DecodeMP3s1"_s, u"&Decode MP3s"_s);
  DecodeMP3s1->setIcon(DecodeIcon());
  File1->addSeparator();
  Exit1 = MenuItem(File1, u"Exit1"_s, u"&Exit"_s);
  AddFiles1->setIcon(AddIcon());
  RemoveFiles1->setIcon(RemoveIcon());

  Audio1 = bar->addMenu(u"&Tools"_s);
  Audio1->setObjectName(u"Audio1"_s);
  Play1 = MenuItem(Audio1, u"Play1"_s, u"&Play"_s, QKeySequence(Qt::CTRL | Qt::Key_P));
  Pause1 = MenuItem(Audio1, u"Pause1"_s, u"P&ause"_s, QKeySequence(Qt::CTRL | Qt::Key_W));
  Stop1 = MenuItem(Audio1, u"Stop1"_s, u"&Stop"_s, QKeySequence(Qt::CTRL | Qt::Key_S));
  Play1->setIcon(PlayIcon());
  Pause1->setIcon(PauseIcon());
  Stop1->setIcon(StopIcon());
  Audio1->addSeparator();
  FileProperties1 = MenuItem(Audio1, u"FileProperties1"_s, u"&Song Information..."_s);

  Help1 = bar->addMenu(u"&Help"_s);
  Help1->setObjectName(u"Help1"_s);
  Contents1 = MenuItem(Help1, u"Contents1"_s, u"&Contents"_s, QKeySequence(Qt::Key_F1));
  Online1 = Help1->addMenu(u"&Online"_s);
  Online1->setObjectName(u"Online1"_s);
  VisitOurWebSite1 = MenuItem(Online1, u"VisitOurWebSite1"_s, u"&Visit Our Web Site..."_s);
  FindMP3s1 = MenuItem(Online1, u"FindMP3s1"_s, u"&Find MP3s"_s);
  Help1->addSeparator();
  AboutSpinvert1 = MenuItem(Help1, u"AboutSpinvert1"_s, u"&About Spinvert..."_s);
}

void TfrmMain::CreateToolbar() {
  Toolbar971 = addToolBar(u"Main Toolbar"_s);
  Toolbar971->setObjectName(u"Toolbar971"_s);
  Toolbar971->setIconSize(QSize(16, 16));
  Toolbar971->setFloatable(false);
  ToolbarButton971 =
      ToolbarButton(Toolbar971, u"ToolbarButton971"_s, u"&Add File"_s, AddIcon(), 100);
  ToolbarButton977 =
      ToolbarButton(Toolbar971, u"ToolbarButton977"_s, u"&Remove File"_s, RemoveIcon(), 100);
  Toolbar971->addSeparator();
  ToolbarButton974 = ToolbarButton(Toolbar971, u"ToolbarButton974"_s, {}, PlayIcon(), 23);
  ToolbarButton975 = ToolbarButton(Toolbar971, u"ToolbarButton975"_s, {}, PauseIcon(), 23);
  ToolbarButton976 = ToolbarButton(Toolbar971, u"ToolbarButton976"_s, {}, StopIcon(), 23);
  ToolbarButton974->setToolTip(u"Play"_s);
  ToolbarButton975->setToolTip(u"Pause"_s);
  ToolbarButton976->setToolTip(u"Stop"_s);
  Toolbar971->addSeparator();
  TrackBar1 = new QSlider(Qt::Horizontal, Toolbar971);
  TrackBar1->setObjectName(u"TrackBar1"_s);
  TrackBar1->setRange(0, 400);
  TrackBar1->setValue(0);
  TrackBar1->setTickPosition(QSlider::NoTicks);
  TrackBar1->setFixedWidth(150);
  TrackBar1->setToolTip(u"Playback position"_s);
  Toolbar971->addWidget(TrackBar1);
  Toolbar971->addSeparator();
  ToolbarButton972 =
      ToolbarButton(Toolbar971, u"ToolbarButton972"_s, u"&Decode MP3s"_s, DecodeIcon(), 120);
}

void TfrmMain::CreateClientArea() {
  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The "Songs" strip: a grey band with the caption and a note at its right.
  Panel1 = new QFrame(client);
  Panel1->setObjectName(u"Panel1"_s);
  Panel1->setFixedHeight(32);
  auto* strip = new QHBoxLayout(Panel1);
  strip->setContentsMargins(3, 3, 3, 3);
  Panel2 = new QFrame(Panel1);
  Panel2->setObjectName(u"Panel2"_s);
  Panel2->setAutoFillBackground(true);
  QPalette grey = Panel2->palette();
  grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  grey.setColor(QPalette::WindowText, Qt::white);
  Panel2->setPalette(grey);
  strip->addWidget(Panel2);
  auto* band = new QHBoxLayout(Panel2);
  band->setContentsMargins(0, 0, 2, 0);
  SongsCaption = new QLabel(u"  Songs"_s, Panel2);
  SongsCaption->setObjectName(u"SongsCaption"_s);
  QFont caption_font(u"Arial"_s);
  caption_font.setPixelSize(16);
  caption_font.setBold(true);
  SongsCaption->setFont(caption_font);
  band->addWidget(SongsCaption);
  band->addStretch();
  Image1 = new QLabel(Panel2);
  Image1->setObjectName(u"Image1"_s);
  Image1->setFixedSize(26, 26);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(SongIcon().pixmap(20, 20));
  band->addWidget(Image1);
  layout->addWidget(Panel1);

  SongList = new QTreeWidget(client);
  SongList->setObjectName(u"SongList"_s);
  SongList->setColumnCount(3);
  SongList->setHeaderLabels({u"Filename"_s, u"Duration"_s, u"File Size"_s});
  SongList->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  SongList->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  SongList->header()->setSectionsClickable(false);
  SongList->header()->setSectionsMovable(false);
  SongList->header()->setStretchLastSection(false);
  SongList->header()->setMinimumSectionSize(60);
  SongList->setColumnWidth(0, 450);
  SongList->setColumnWidth(1, 100);
  SongList->setColumnWidth(2, 100);
  // The file name takes the room a wider window gives, down to 450 pixels.
  SongList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  SongList->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  SongList->header()->setSectionResizeMode(2, QHeaderView::Fixed);
  SongList->setRootIsDecorated(false);
  SongList->setItemsExpandable(false);
  SongList->setUniformRowHeights(true);
  SongList->setAllColumnsShowFocus(true);
  SongList->setSortingEnabled(false);
  SongList->setSelectionMode(QAbstractItemView::SingleSelection);
  SongList->setSelectionBehavior(QAbstractItemView::SelectRows);
  SongList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SongList->setTextElideMode(Qt::ElideMiddle);
  SongList->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(SongList, 1);

  CreateProgressPanel();
  layout->addWidget(Panel3);
  setCentralWidget(client);
}

void TfrmMain::CreateProgressPanel() {
  Panel3 = new QFrame;
  Panel3->setObjectName(u"Panel3"_s);
  Panel3->setFixedHeight(109);
  auto* outer = new QVBoxLayout(Panel3);
  outer->setContentsMargins(4, 2, 4, 4);
  GroupBox1 = new QGroupBox(u"&Progress"_s, Panel3);
  GroupBox1->setObjectName(u"GroupBox1"_s);
  outer->addWidget(GroupBox1);

  lbCurrentSong = new QLabel(u"&Exporting: [n/a]"_s, GroupBox1);
  lbCurrentSong->setObjectName(u"lbCurrentSong"_s);
  pbCurrentSong = new QProgressBar(GroupBox1);
  pbCurrentSong->setObjectName(u"pbCurrentSong"_s);
  lbTotal = new QLabel(u"&Total Progress:"_s, GroupBox1);
  lbTotal->setObjectName(u"lbTotal"_s);
  pbTotal = new QProgressBar(GroupBox1);
  pbTotal->setObjectName(u"pbTotal"_s);
  for (QProgressBar* bar : {pbCurrentSong, pbTotal}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFixedHeight(16);
    bar->setTextVisible(false);
  }
  lbCurrentSong->setBuddy(pbCurrentSong);
  lbTotal->setBuddy(pbTotal);
  Button1 = new QPushButton(u"&Cancel"_s, GroupBox1);
  Button1->setObjectName(u"Button1"_s);
  Button1->setMinimumWidth(75);

  auto* grid = new QGridLayout(GroupBox1);
  grid->setContentsMargins(12, 6, 12, 8);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(2);
  grid->addWidget(lbCurrentSong, 0, 0);
  grid->addWidget(pbCurrentSong, 1, 0);
  grid->addWidget(lbTotal, 2, 0);
  grid->addWidget(pbTotal, 3, 0);
  grid->addWidget(Button1, 2, 1, 2, 1, Qt::AlignBottom);
  grid->setColumnStretch(0, 1);
  Panel3->hide();
}

void TfrmMain::CreateStatusBar() {
  StatusBar1 = statusBar();
  StatusBar1->setObjectName(u"StatusBar1"_s);
  const std::array<QString, 3> texts{u" 0 Song(s)"_s, u"Approximate WAV File Size: [n/a]"_s,
                                     u"Time: [n/a]"_s};
  const std::array<int, 3> widths{100, 400, 150};
  for (std::size_t i = 0; i < StatusPanels.size(); ++i) {
    auto* panel = new QLabel(texts[i], StatusBar1);
    panel->setObjectName(u"StatusPanel%1"_s.arg(i));
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    panel->setMinimumWidth(widths[i]);
    if (i + 1 < StatusPanels.size()) panel->setMaximumWidth(widths[i]);
    StatusBar1->addWidget(panel, i + 1 < StatusPanels.size() ? 0 : 1);
    StatusPanels[i] = panel;
  }
}

void TfrmMain::CreatePopupMenu() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(u"PopupMenu1"_s);
  Play2 = MenuItem(PopupMenu1, u"Play2"_s, u"&Play"_s, QKeySequence(Qt::CTRL | Qt::Key_P));
  Play2->setIcon(PlayIcon());
  PopupMenu1->setDefaultAction(Play2);
  SongInformation1 = MenuItem(PopupMenu1, u"SongInformation1"_s, u"&Song Information..."_s);
  PopupMenu1->addSeparator();
  DecodeFiles1 = MenuItem(PopupMenu1, u"DecodeFiles1"_s, u"&Decode Song(s)..."_s);
  // The popup's default item is drawn bold, as on the desktop's own menus.
  QFont bold = Play2->font();
  bold.setBold(true);
  Play2->setFont(bold);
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
  for (const std::string& song : options.songs) AddSong(song);
}

void TfrmMain::FormConstrainedResize() {
  setMinimumSize(690, 340);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (analysing_) {
    // The scan on the stack below still needs the window; close once the
    // analyser's queue is done.
    close_requested_ = true;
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
  rows_to_measure_.push_back(serial);
  RunAnalyses();
}

QTreeWidgetItem* TfrmMain::FindRow(std::uint64_t serial) const {
  // New rows are measured soon after they were appended: search from the end.
  for (int i = SongList->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = SongList->topLevelItem(i);
    if (row->data(0, kSerialRole).value<std::uint64_t>() == serial) return row;
  }
  return nullptr;
}

TfrmMain::Measured TfrmMain::Analyse(const std::string& path) {
  Analyser->SetFileName(path);
  return {Analyser->Info.Duration, Analyser->Info.FileLength};
}

void TfrmMain::RunAnalyses() {
  if (analysing_) return;  // the caller of the running scan drains the queue
  analysing_ = true;
  struct Done {
    TfrmMain* window;
    ~Done() {
      window->analysing_ = false;
      if (window->close_requested_) {
        window->close_requested_ = false;
        window->close();
      }
    }
  } done{this};

  while (!close_requested_) {
    if (!rows_to_measure_.empty()) {
      const std::uint64_t serial = rows_to_measure_.front();
      rows_to_measure_.pop_front();
      const QTreeWidgetItem* row = FindRow(serial);
      if (row == nullptr) continue;
      const Measured measured = Analyse(SongPath(row));
      // The row may have gone while the scan let other handlers run.
      if (QTreeWidgetItem* filled = FindRow(serial)) {
        filled->setText(1, FormatDurationText(measured.duration));
        filled->setText(2, SizeText(measured.file_length, QLocale::system()));
        SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
      }
    } else if (row_to_select_) {
      const QTreeWidgetItem* row = FindRow(*row_to_select_);
      row_to_select_.reset();
      if (row == nullptr) continue;
      const Measured measured = Analyse(SongPath(row));
      SetPanelText(1, WavSizeText(measured.file_length, QLocale::system()));
    } else {
      break;
    }
  }
}

void TfrmMain::DeleteRow(QTreeWidgetItem* row) {
  deleting_rows_ = true;
  delete row;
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
    throw std::runtime_error("Cannot open file \"" + playlist + "\". " +
                             platform::SystemErrorText(error));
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
  row_to_select_ = row->data(0, kSerialRole).value<std::uint64_t>();
  RunAnalyses();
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
  DecodeFiles1->setEnabled(play && may_change);
  Play2->setEnabled(play);
  ToolbarButton972->setEnabled(decode);
  DecodeMP3s1->setEnabled(decode);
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
  if (IsPaused) {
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
  const QString start = !budir_folder_.isEmpty()
                            ? budir_folder_
                            : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QString folder = ui_->GetExistingDirectory(this, u"Select an output directory..."_s, start);
  if (folder.isEmpty()) return;
  budir_folder_ = folder;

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
    const QStringList failures = export_.failures;
    export_.running = false;
    QString text = u"Completed Decoding Process!  Thank you for using Spinvert!"_s;
    if (!failures.isEmpty()) {
      text += u"\n\n"_s + (failures.size() == 1
                               ? u"One song could not be decoded:"_s
                               : u"%1 songs could not be decoded:"_s.arg(failures.size()));
      for (const QString& failure : failures) text += u"\n"_s + failure;
    }
    MessageDlg(*ui_, this, text,
               failures.isEmpty() ? DialogType::kInformation : DialogType::kWarning,
               DialogButtons::kOk);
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
  const std::string output_name = export_.names.Claim(WavNameFor(source));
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

void TfrmMain::FinishSong(const QString& failure) {
  if (!failure.isEmpty()) export_.failures << CurrentSourcePath + u": "_s + failure;
  export_.song_error.clear();
  export_.awaiting_output = false;
  if (QTreeWidgetItem* first = SongList->topLevelItem(0)) DeleteRow(first);
  SetPanelText(0, SongCountText(SongList->topLevelItemCount()));
  pbTotal->setValue(pbTotal->value() + 1);
  DecodeNextSong();
}

void TfrmMain::DiskWriterNotifyPlayerState(int state) {
  if (state == audio::kStateStopped) disk_writer_stopping_ = false;
  if (state != audio::kStateInputEnded) return;
  // A late report (after a Cancel, or of no export at all) must not end a
  // song that is not being decoded.
  if (disk_writer_stopping_ || !IsExporting() || SongList->topLevelItemCount() == 0 ||
      export_.awaiting_output) {
    return;
  }
  DiskWriter->OutputClose();
  if (!export_.song_error.isEmpty()) {
    FinishSong(export_.song_error);
    return;
  }
  // The song moves on once OutputClose has put its WAV file in place.
  export_.awaiting_output = true;
}

void TfrmMain::DiskWriterNotifyOutputWritten(const QString& /*path*/) {
  if (disk_writer_stopping_ || !IsExporting() || !export_.awaiting_output) return;
  FinishSong({});
}

void TfrmMain::DiskWriterNotifyError(const QString& message) {
  if (disk_writer_stopping_ || !IsExporting()) return;
  if (export_.awaiting_output) {
    // The decoded file could not be put in place.
    FinishSong(message);
  } else if (export_.song_error.isEmpty()) {
    export_.song_error = message;  // state 3 follows and ends the song
  }
}

void TfrmMain::DiskWriterNotifyInputPosition(unsigned offset, unsigned /*range*/) {
  if (disk_writer_stopping_ || !IsExporting()) return;
  pbCurrentSong->setValue(static_cast<int>(offset));
}

void TfrmMain::DiskWriterNotifyInputPositionRange(int range) {
  if (disk_writer_stopping_ || !IsExporting()) return;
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
  disk_writer_stopping_ = true;
  // The engine removes the partial WAV file; an older file keeps its place.
  DiskWriter->Stop();
  DiskWriter->OutputClose();
  DeleteAllRows();
  SetPanelText(0, SongCountText(0));
}

void TfrmMain::EndExport() {
  export_.running = false;
  export_.awaiting_output = false;
  export_.song_error.clear();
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
