// TfrmMain's widgets and sizes: the menus, the toolbar, the "Songs" strip
// above the song list, the export progress panel, the status bar and the
// list's popup menu, and the window's outer sizes. The constructor builds
// the widgets in this order; mainu.cpp connects their handlers.
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "app/export_panel.h"
#include "app/icons.h"
#include "app/mainu.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

// The caption alone picks the style: an empty one gives an icon-only button, any other puts the
// text beside the icon. The toolbar takes the button over and appends it, so the order of the
// calls is the order on the bar. No click is connected here.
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

// Without a shortcut argument the item gets an empty key sequence, which means no shortcut. The
// menu owns the action and appends it, so the calls and the separators between them fix the menu's
// order.
QAction* MenuItem(QMenu* menu, const QString& name, const QString& caption,
                  const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  action->setShortcut(shortcut);
  return action;
}

// The window's sizes are outer sizes: its frame included.
constexpr QSize kMinimumSize(690, 340);
// Must stay at least as large as kMinimumSize in both directions, or the start size could not be
// reached; now the window can shrink by 6 by 10 pixels. ApplyFrameSizes also compares with this
// size to tell whether the window still has its first size.
constexpr QSize kStartSize(696, 350);

}  // namespace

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
  AddFolder1 = MenuItem(File1, u"AddFolder1"_s, u"Add &Folder..."_s,
                        QKeySequence(Qt::SHIFT | Qt::Key_Insert));
  RemoveFiles1 =
      MenuItem(File1, u"RemoveFiles1"_s, u"&Remove File(s)..."_s, QKeySequence(Qt::Key_Delete));
  ClearCollection1 = MenuItem(File1, u"ClearCollection1"_s, u"&Clear Collection"_s);
  File1->addSeparator();
  DecodeMP3s1 = MenuItem(File1, u"DecodeMP3s1"_s, u"&Decode MP3s"_s);
  DecodeMP3s1->setIcon(DecodeIcon());
  DecodeSelected1 = MenuItem(File1, u"DecodeSelected1"_s, u"Decode &Selected Songs..."_s,
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
  RetryFailed1 = MenuItem(File1, u"RetryFailed1"_s, u"Re&try Failed Songs..."_s);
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
  Audio1->addSeparator();
  WriteWavTags1 = MenuItem(Audio1, u"WriteWavTags1"_s, u"Write &Tags into WAV Files"_s);
  // Being checkable makes a click flip the state and report it as a bool, the form
  // WriteWavTags1Toggle takes. The item starts unchecked.
  WriteWavTags1->setCheckable(true);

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
  // The bar can be docked at another edge of the window, but not torn off into a window of its
  // own.
  Toolbar971->setFloatable(false);
  ToolbarButton971 =
      ToolbarButton(Toolbar971, u"ToolbarButton971"_s, u"&Add File"_s, AddIcon(), 100);
  ToolbarButton977 =
      ToolbarButton(Toolbar971, u"ToolbarButton977"_s, u"&Remove File"_s, RemoveIcon(), 100);
  Toolbar971->addSeparator();
  // The empty caption makes these three icon-only, so the tool tips and accessible names set below
  // are the only words they carry.
  ToolbarButton974 = ToolbarButton(Toolbar971, u"ToolbarButton974"_s, {}, PlayIcon(), 23);
  ToolbarButton975 = ToolbarButton(Toolbar971, u"ToolbarButton975"_s, {}, PauseIcon(), 23);
  ToolbarButton976 = ToolbarButton(Toolbar971, u"ToolbarButton976"_s, {}, StopIcon(), 23);
  ToolbarButton974->setToolTip(u"Play"_s);
  ToolbarButton975->setToolTip(u"Pause"_s);
  ToolbarButton976->setToolTip(u"Stop"_s);
  // Screen readers name every control; the icon-only ones by their tips.
  ToolbarButton971->setAccessibleName(u"Add File"_s);
  ToolbarButton977->setAccessibleName(u"Remove File"_s);
  ToolbarButton974->setAccessibleName(u"Play"_s);
  ToolbarButton975->setAccessibleName(u"Pause"_s);
  ToolbarButton976->setAccessibleName(u"Stop"_s);
  Toolbar971->addSeparator();
  TrackBar1 = new QSlider(Qt::Horizontal, Toolbar971);
  TrackBar1->setObjectName(u"TrackBar1"_s);
  // The bar counts in steps of its own, not in bytes or seconds: with this range the middle of a
  // song is 200. At 150 pixels wide, one step is less than a pixel.
  TrackBar1->setRange(0, 400);
  TrackBar1->setValue(0);
  TrackBar1->setTickPosition(QSlider::NoTicks);
  TrackBar1->setFixedWidth(150);
  TrackBar1->setToolTip(u"Playback position"_s);
  TrackBar1->setAccessibleName(u"Playback position"_s);
  Toolbar971->addWidget(TrackBar1);
  Toolbar971->addSeparator();
  ToolbarButton972 =
      ToolbarButton(Toolbar971, u"ToolbarButton972"_s, u"&Decode MP3s"_s, DecodeIcon(), 120);
  ToolbarButton972->setAccessibleName(u"Decode MP3s"_s);
}

// Fills the window from top to bottom: the strip, the list, the export panel. It has to run before
// CreatePopupMenu, which reads the list's header, and before ChainTabOrder, which links SongList
// and Button1.
void TfrmMain::CreateClientArea(SongCollection::ReadTags read_tags) {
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
  // A plain child frame does not paint its own background, so without this the grey set below
  // would not show. The white text colour reaches SongsCaption because child widgets inherit the
  // palette.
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
  // The stretch takes up the free width between the two labels and so holds Image1 at the right
  // edge.
  band->addStretch();
  Image1 = new QLabel(Panel2);
  Image1->setObjectName(u"Image1"_s);
  Image1->setFixedSize(26, 26);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(SongIcon().pixmap(20, 20));
  Image1->setAccessibleName(u"Songs"_s);
  band->addWidget(Image1);
  layout->addWidget(Panel1);

  // The collection builds its list.
  songs_ = std::make_unique<SongCollection>(client, std::move(read_tags));
  // SongList is only a shortcut to the list that songs_ hands out, so it is valid no earlier than
  // the line above. The stretch of 1 below gives the list the spare height when the window grows.
  SongList = songs_->List();
  layout->addWidget(SongList, 1);

  // Created without a parent; adding it to the layout makes it a child of client, which then
  // deletes it. The pointers copied below refer to the panel's own controls and live no longer
  // than it does.
  Panel3 = new ExportPanel;
  GroupBox1 = Panel3->GroupBox1;
  lbCurrentSong = Panel3->lbCurrentSong;
  pbCurrentSong = Panel3->pbCurrentSong;
  lbTotal = Panel3->lbTotal;
  pbTotal = Panel3->pbTotal;
  Button1 = Panel3->Button1;
  layout->addWidget(Panel3);
  setCentralWidget(client);
}

// The texts, widths and accessible names run in step with StatusPanels, so a further panel needs
// an entry in each of them.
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
    panel->setAccessibleName(
        std::array{u"Song count"_s, u"Approximate WAV size"_s, u"Playing time"_s}[i]);
    panel->setMinimumWidth(widths[i]);
    // The first two panels get equal minimum and maximum widths, 100 and 400, and so never change
    // size. The last one has only its minimum of 150 and, with stretch 1, takes the rest of the
    // bar.
    if (i + 1 < StatusPanels.size()) panel->setMaximumWidth(widths[i]);
    StatusBar1->addWidget(panel, i + 1 < StatusPanels.size() ? 0 : 1);
    StatusPanels[i] = panel;
  }
  StopAdding1 = new QPushButton(u"St&op Adding"_s, StatusBar1);
  StopAdding1->setObjectName(u"StopAdding1"_s);
  StopAdding1->setAccessibleName(u"Stop adding the folder's songs"_s);
  StatusBar1->addPermanentWidget(StopAdding1);
  // An explicit hide is needed, because showing the window also shows every child that was not
  // hidden this way.
  StopAdding1->hide();
}

// Needs SongList with its header captions in place, since the column items take their texts from
// there.
void TfrmMain::CreatePopupMenu() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(u"PopupMenu1"_s);
  // An action that sits only in a popup menu shows its shortcut but does not react to it; Ctrl+P
  // is answered by Play1 in the menu bar, so the two do not compete.
  Play2 = MenuItem(PopupMenu1, u"Play2"_s, u"&Play"_s, QKeySequence(Qt::CTRL | Qt::Key_P));
  Play2->setIcon(PlayIcon());
  PopupMenu1->setDefaultAction(Play2);
  SongInformation1 = MenuItem(PopupMenu1, u"SongInformation1"_s, u"&Song Information..."_s);
  PopupMenu1->addSeparator();
  DecodeFiles1 = MenuItem(PopupMenu1, u"DecodeFiles1"_s, u"&Decode Song(s)..."_s);
  PopupMenu1->addSeparator();
  AddFolder2 = MenuItem(PopupMenu1, u"AddFolder2"_s, u"Add &Folder..."_s);
  SelectAll1 = MenuItem(PopupMenu1, u"SelectAll1"_s, u"Select &All"_s,
                        QKeySequence(QKeySequence::SelectAll));
  // Ctrl+A works wherever the focus is in the window, not only on the list.
  SelectAll1->setShortcutContext(Qt::WindowShortcut);
  // Adding the action to the window itself is what makes its shortcut work while the popup is
  // closed.
  addAction(SelectAll1);

  ColumnsMenu1 = new QMenu(this);
  ColumnsMenu1->setObjectName(u"ColumnsMenu1"_s);
  // Columns before kTitle get no item and so cannot be switched from this menu. Each item carries
  // its column number as data, so its column can be told without relying on the caption or the
  // position in the menu. The check marks are not set here.
  for (int column = kTitle; column < kColumnCount; ++column) {
    QAction* item = ColumnsMenu1->addAction(SongList->headerItem()->text(column));
    item->setObjectName(u"ShowColumn%1"_s.arg(column));
    item->setCheckable(true);
    item->setData(column);
  }
  // The popup's default item is drawn bold, as on the desktop's own menus.
  QFont bold = Play2->font();
  bold.setBold(true);
  Play2->setFont(bold);
}

void TfrmMain::ChainTabOrder() {
  // Tab goes from the list through the toolbar to the export's Cancel.
  setTabOrder(SongList, ToolbarButton971);
  // Each call places its second widget right after its first, so the pairs must stay in this
  // order, each starting where the last one ended. Tab passes over widgets that are hidden or
  // disabled, such as StopAdding1 when no folder is being walked.
  setTabOrder(ToolbarButton971, ToolbarButton977);
  setTabOrder(ToolbarButton977, ToolbarButton974);
  setTabOrder(ToolbarButton974, ToolbarButton975);
  setTabOrder(ToolbarButton975, ToolbarButton976);
  setTabOrder(ToolbarButton976, TrackBar1);
  setTabOrder(TrackBar1, ToolbarButton972);
  setTabOrder(ToolbarButton972, Button1);
  setTabOrder(Button1, StopAdding1);
}

// --- Sizes ------------------------------------------------------------------

void TfrmMain::PlaceAtStart() {
  FormConstrainedResize();
  // Sets the inside of the window; until the frame's margins are known they count as zero, and
  // ApplyFrameSizes corrects the size later.
  resize(kStartSize);
  if (const QScreen* screen = this->screen()) {
    // The whole frame is centred, not just the inside, in the part of the screen left free by the
    // desktop's panels. move() also places the frame's corner, so the two agree.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// Turns the outer minimum into an inside one: with margins of 10 by 30, the inside may shrink to
// 680 by 310, which is 690 by 340 with the frame.
void TfrmMain::FormConstrainedResize() {
  setMinimumSize(kMinimumSize - frame_margins_);
}

// With a new frame of 10 by 30 around an untouched 696 by 350 inside, the inside becomes 686 by
// 320 and the outer size 696 by 350. A window that was resized before keeps its size and only gets
// the new minimum.
void TfrmMain::ApplyFrameSizes() {
  const QSize margins = frameGeometry().size() - geometry().size();
  // Unchanged margins end the call here, so it can be repeated freely, also from a move that the
  // resize below sets off.
  if (margins == frame_margins_ || margins.width() < 0 || margins.height() < 0) return;
  // The start size counts until the user (or anything else) resizes.
  const bool at_start = size() == kStartSize - frame_margins_;
  // Stored only after at_start was worked out with the old margins, and before
  // FormConstrainedResize, which reads them. The minimum has to drop before the resize: the old
  // 690 by 340 would hold back a target of 686 by 320.
  frame_margins_ = margins;
  FormConstrainedResize();
  if (at_start) resize(kStartSize - margins);
}

// Tries at once, for platforms where the frame is already there, and again after a quarter of a
// second. The timer is tied to the window, so it does not fire if the window is destroyed first.
void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  ApplyFrameSizes();
  // The window manager adds the frame after the window is mapped; the
  // move it makes then is usually reported, this covers one that is not.
  QTimer::singleShot(250, this, [this] { ApplyFrameSizes(); });
}

void TfrmMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // A hidden window may be moved before it has a frame, and its margins would then mean nothing.
  if (isVisible()) ApplyFrameSizes();
}

}  // namespace spinvert
