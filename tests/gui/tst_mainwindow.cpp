// Drives the real main window offscreen: start-up, the idle rule, the
// collection commands, playlist import, the analyser's re-entrancy, help,
// web links and the about box. Boxes and dialogs are answered by FakeUi.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/aboutu.h"
#include "app/application.h"
#include "app/collection_text.h"
#include "app/help_window.h"
#include "app/mainu.h"
#include "audio/engine.h"
#include "dialogs/propsu.h"
#include "tests/gui/dialog_answer.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/song_files.h"
#include "tests/gui/url_recorder.h"
#include "tests/gui/window_test.h"
#include "ui/settings.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxButton;
using spinvert::BoxIcon;
using spinvert::TfrmMain;
using spinvert::testing::FakeUi;
using spinvert::testing::RunUntilIdle;
using spinvert::testing::WriteSong;

Q_DECLARE_METATYPE(BoxButton)

namespace {

// Column 0 holds the path as it was added, so comparing this list checks which songs are present
// and in what order.
QStringList Captions(const QTreeWidget* list) {
  QStringList captions;
  for (int i = 0; i < list->topLevelItemCount(); ++i) captions << list->topLevelItem(i)->text(0);
  return captions;
}

// Reads only the first three columns: path, duration and size. A missing row gives an empty list,
// so a comparison with expected texts fails as an ordinary test failure and no null row is
// dereferenced.
QStringList Row(const QTreeWidget* list, int index) {
  const QTreeWidgetItem* row = list->topLevelItem(index);
  if (row == nullptr) return {};
  return {row->text(0), row->text(1), row->text(2)};
}

}  // namespace

// Holds the helpers that the cases share. Both ui_ and windows_ outlive a single helper call:
// Start fills windows_, and whatever the program asks during that call is already answered from
// ui_, so hooks and answers needed at start-up must be set before Start.
class MainWindowTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  // Only builds the name and creates nothing, which is why the cases about missing files can use
  // it for a path that does not exist.
  QString Path(const QString& name) const { return dir_->filePath(name); }
  // What the analyser makes of a file on its own: the row must show this.
  static QString DurationOf(const QString& path) {
    // A separate analyser keeps the window's own one out of the expected value. The text is
    // computed because a file with junk before its frames has no duration that could be told from
    // its size alone.
    spinvert::TMPEGAudio analyser;
    analyser.ErrorCallback = nullptr;
    // The measuring happens inside this call, as Info is read straight after it. The callback
    // therefore has to be set first.
    analyser.SetFileName(path.toStdString());
    return spinvert::FormatDurationText(analyser.Info.Duration);
  }
  // The default size shows as "4:10" and "3,906 kb" in the list, figures that many cases below
  // rely on. `junk` counts towards `size`: a song of 1'000'000 with 600'000 junk is still listed
  // as 976 kb. No folder is made here, so a case that wants a subfolder creates it first. Failure
  // ends the program through qFatal, because QVERIFY cannot be used in a function that returns a
  // value.
  QString Song(const QString& name, qint64 size = 4'000'000, qint64 junk = 0) const {
    const QString path = Path(name);
    if (!WriteSong(path, size, junk)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  // Songs must come through the first parameter, since it overwrites whatever options.songs held.
  // The window is neither shown nor given an idle turn here, so a case can still look at the state
  // before the first show and before the first idle update.
  TfrmMain& Start(std::vector<std::string> songs = {}, TfrmMain::Options options = {}) {
    options.songs = std::move(songs);
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    return *windows_.main;
  }
  TfrmMain& W() { return *windows_.main; }

 private slots:
  void initTestCase() {
    InitTestCase();
    QVERIFY(QDir(QCoreApplication::applicationDirPath()).exists());
  }

  void init() {
    QVERIFY(InitTestFunction());
    // Names a file that is not there, so Contents has no manual to open until a case sets one
    // itself. Being in init, this also undoes the manual that an earlier case may have set.
    spinvert::settings::SetHelpFile(Path(u"no-manual.html"_s));
  }

  void cleanup() { CleanupTestFunction(); }

  // Pins the texts, order and sizes that a user sees. Everything up to the show is checked on a
  // hidden window that has had no idle turn, so these are the values set while the window was
  // built.
  void layoutFollowsTheForm() {
    TfrmMain& w = Start();
    QCOMPARE(w.windowTitle(), u"Spinvert"_s);
    // Before the show the minimum is compared directly. The end of this case checks the same 690
    // by 340 again as an outer size, once the window has a frame.
    QCOMPARE(w.minimumSize(), QSize(690, 340));
    QVERIFY(!w.windowIcon().isNull());

    QStringList menus;
    for (QAction* action : w.menuBar()->actions()) menus << action->text();
    QCOMPARE(menus, (QStringList{u"&File"_s, u"&Tools"_s, u"&Help"_s}));
    // Turns a menu into comparable strings, "-" for a separator and "text|shortcut" for a command.
    // A command without a shortcut ends in a bare "|", so a shortcut that appears by mistake makes
    // the comparison fail as well as one that is lost.
    const auto items = [](QMenu* menu) {
      QStringList texts;
      for (QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? u"-"_s
                                        : action->text() + u"|"_s + action->shortcut().toString());
      }
      return texts;
    };
    QCOMPARE(items(w.File1),
             (QStringList{u"&Import Winamp Playlist...|"_s, u"-"_s, u"&Add File(s)...|Ins"_s,
                          u"Add &Folder...|Shift+Ins"_s, u"&Remove File(s)...|Del"_s,
                          u"&Clear Collection|"_s, u"-"_s, u"&Decode MP3s|"_s,
                          u"Decode &Selected Songs...|Ctrl+Shift+D"_s, u"Re&try Failed Songs...|"_s,
                          u"-"_s, u"&Exit|"_s}));
    QCOMPARE(items(w.Audio1),
             (QStringList{u"&Play|Ctrl+P"_s, u"P&ause|Ctrl+W"_s, u"&Stop|Ctrl+S"_s, u"-"_s,
                          u"&Song Information...|"_s, u"-"_s, u"Write &Tags into WAV Files|"_s}));
    QCOMPARE(items(w.Help1),
             (QStringList{u"&Contents|F1"_s, u"&Online|"_s, u"-"_s, u"&About Spinvert...|"_s}));
    QCOMPARE(items(w.Online1), (QStringList{u"&Visit Our Web Site...|"_s, u"&Find MP3s|"_s}));
    QCOMPARE(items(w.PopupMenu1), (QStringList{u"&Play|Ctrl+P"_s, u"&Song Information...|"_s,
                                               u"-"_s, u"&Decode Song(s)...|"_s, u"-"_s,
                                               u"Add &Folder...|"_s, u"Select &All|Ctrl+A"_s}));
    QCOMPARE(w.PopupMenu1->defaultAction(), w.Play2);
    QVERIFY(w.Play2->font().bold());

    // Toolbar order: buttons, separators and the track bar.
    QStringList toolbar;
    // Buttons and the track bar are told apart by object name, because the track bar has no
    // caption to compare. The separator test comes first, so that object names are read only for
    // real controls.
    for (QAction* action : w.Toolbar971->actions()) {
      QWidget* widget = w.Toolbar971->widgetForAction(action);
      toolbar << (action->isSeparator() ? u"-"_s : widget->objectName());
    }
    QCOMPARE(toolbar,
             (QStringList{u"ToolbarButton971"_s, u"ToolbarButton977"_s, u"-"_s,
                          u"ToolbarButton974"_s, u"ToolbarButton975"_s, u"ToolbarButton976"_s,
                          u"-"_s, u"TrackBar1"_s, u"-"_s, u"ToolbarButton972"_s}));
    QCOMPARE(w.ToolbarButton971->text(), u"&Add File"_s);
    QCOMPARE(w.ToolbarButton977->text(), u"&Remove File"_s);
    QCOMPARE(w.ToolbarButton972->text(), u"&Decode MP3s"_s);
    QCOMPARE(w.ToolbarButton974->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(w.TrackBar1->minimum(), 0);
    QCOMPARE(w.TrackBar1->maximum(), 400);
    QCOMPARE(w.TrackBar1->value(), 0);
    QCOMPARE(w.TrackBar1->tickPosition(), QSlider::NoTicks);

    QCOMPARE(w.SongsCaption->text(), u"  Songs"_s);
    QCOMPARE(w.Panel1->height(), 32);
    QCOMPARE(w.SongList->headerItem()->text(0), u"Filename"_s);
    QCOMPARE(w.SongList->headerItem()->text(1), u"Duration"_s);
    QCOMPARE(w.SongList->headerItem()->text(2), u"File Size"_s);
    // The expected heading is picked with column - 3, so column 5 reads entry 2, "Album". A column
    // inserted before the tag columns would shift them all and fail here.
    for (int column : {3, 4, 5, 6}) {
      QCOMPARE(w.SongList->headerItem()->text(column),
               (QStringList{u"Title"_s, u"Artist"_s, u"Album"_s, u"Track"_s}[column - 3]));
    }
    QVERIFY(w.SongList->header()->sectionsClickable());
    QCOMPARE(w.SongList->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(w.SongList->editTriggers(), QAbstractItemView::NoEditTriggers);

    // isHidden is the right question here: the window itself is not shown yet, so isVisible would
    // be false for a panel that is not hidden too.
    QVERIFY(w.Panel3->isHidden());
    QCOMPARE(w.GroupBox1->title(), u"&Progress"_s);
    QCOMPARE(w.lbCurrentSong->text(), u"&Exporting: [n/a]"_s);
    QCOMPARE(w.lbTotal->text(), u"&Total Progress:"_s);
    QCOMPARE(w.pbCurrentSong->maximum(), 100);
    QCOMPARE(w.pbTotal->maximum(), 100);
    QCOMPARE(w.Button1->text(), u"&Cancel"_s);

    QCOMPARE(w.PanelText(0), u" 0 Song(s)"_s);
    QCOMPARE(w.PanelText(1), u"Approximate WAV File Size: [n/a]"_s);
    QCOMPARE(w.PanelText(2), u"Time: [n/a]"_s);

    // The window cannot be made smaller than its minimum.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Only a lower bound, unlike the two fixed widths that follow, so the first column may be
    // wider than 450.
    QVERIFY(w.SongList->columnWidth(0) >= 450);
    QCOMPARE(w.SongList->columnWidth(1), 100);
    QCOMPARE(w.SongList->columnWidth(2), 100);
    // The sizes are outer sizes, the frame included (the offscreen
    // platform draws a frame of its own; a window manager its own).
    QTRY_COMPARE(w.frameGeometry().size(), QSize(696, 350));
    w.resize(200, 100);
    // The request for 200 by 100 is raised to the minimum. The comparison is retried because
    // geometry changes reach the window through events.
    QTRY_COMPARE(w.frameGeometry().size(), QSize(690, 340));
  }

  // In each row `play` equals select or paused, and `decode` equals rows > 0. "paused on empty
  // collection" shows that the two are independent: Play is on with no song in the list while
  // Decode stays off. `playing` is input and expected value at once, as Pause and Stop follow it
  // directly.
  void idleRule_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("play");    // the play-available group
    QTest::addColumn<bool>("decode");  // the collection-not-empty group
    QTest::newRow("empty collection") << 0 << false << false << false << false << false;
    QTest::newRow("rows without selection") << 2 << false << false << false << false << true;
    QTest::newRow("row selected") << 2 << true << false << false << true << true;
    QTest::newRow("paused without selection") << 2 << false << true << false << true << true;
    QTest::newRow("paused on empty collection") << 0 << false << true << false << true << false;
    QTest::newRow("playing with selection") << 1 << true << false << true << true << true;
    QTest::newRow("playing without selection") << 1 << false << false << true << false << true;
    QTest::newRow("resumed after pause") << 1 << false << true << true << true << true;
  }

  void idleRule() {
    QFETCH(int, rows);
    QFETCH(bool, select);
    QFETCH(bool, paused);
    QFETCH(bool, playing);
    QFETCH(bool, play);
    QFETCH(bool, decode);
    TfrmMain& w = Start();
    for (int i = 0; i < rows; ++i) w.AddSong(Song(u"s%1.mp3"_s.arg(i)));
    if (select) w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    // The flags are set by hand, so the rule is tested without any sound being played. This has to
    // happen before the queue runs empty, because the idle update reads them then.
    w.IsPaused = paused;
    w.IsPlaying = playing;
    // The states are those the form defines until the queue first runs empty.
    QVERIFY(w.ToolbarButton974->isEnabled());
    // Lets the idle update run; the states compared from here on are its result.
    RunUntilIdle();

    // Actions and widgets share only QObject as a base, and each has its own isEnabled. The action
    // is tried first; whatever is left is cast to a widget unchecked, so the lists below may hold
    // only actions and widgets.
    const auto state = [](QObject* control) {
      if (auto* action = qobject_cast<QAction*>(control)) return action->isEnabled();
      return static_cast<QWidget*>(control)->isEnabled();
    };
    // Remove, Song Information and Decode Selected belong to the same group as Play. A pause
    // therefore enables them even when no row is selected, and these commands must cope with an
    // empty selection.
    for (QObject* control : std::initializer_list<QObject*>{
             w.ToolbarButton974, w.ToolbarButton977, w.SongInformation1, w.FileProperties1, w.Play1,
             w.RemoveFiles1, w.DecodeFiles1, w.Play2, w.TrackBar1}) {
      QVERIFY2(state(control) == play, qPrintable(control->objectName()));
    }
    for (QObject* control : std::initializer_list<QObject*>{w.ToolbarButton976, w.ToolbarButton975,
                                                            w.Pause1, w.Stop1}) {
      QVERIFY2(state(control) == playing, qPrintable(control->objectName()));
    }
    for (QObject* control :
         std::initializer_list<QObject*>{w.ToolbarButton972, w.DecodeMP3s1, w.ClearCollection1}) {
      QVERIFY2(state(control) == decode, qPrintable(control->objectName()));
    }
    // These must stay enabled in all the rows of the table, including the empty collection.
    for (QObject* control : std::initializer_list<QObject*>{
             w.ToolbarButton971, w.AddFiles1, w.ImportWinampPlaylist1, w.Exit1, w.Contents1,
             w.VisitOurWebSite1, w.FindMP3s1, w.AboutSpinvert1, w.Button1}) {
      QVERIFY2(state(control), qPrintable(control->objectName()));
    }
  }

  // Checks the changes on one living window, where idleRule starts a fresh one for each
  // combination: adding a song enables Decode but not Play, and selecting the row then enables
  // Play.
  void idleRuleFollowsChanges() {
    TfrmMain& w = Start();
    RunUntilIdle();
    QVERIFY(!w.ToolbarButton972->isEnabled());
    w.AddSong(Song(u"a.mp3"_s));
    RunUntilIdle();
    QVERIFY(w.ToolbarButton972->isEnabled());
    QVERIFY(!w.ToolbarButton974->isEnabled());
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    RunUntilIdle();
    QVERIFY(w.ToolbarButton974->isEnabled());
  }

  // Case does not matter and only the last extension of the file name counts. "song.mp3.txt" fails
  // because more text follows ".mp3", and "dir.mp3/song" because its only dot belongs to the
  // folder.
  void addSongExtensions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("mp3") << u"song.mp3"_s << true;
    QTest::newRow("mp2") << u"song.mp2"_s << true;
    QTest::newRow("mp1") << u"song.mp1"_s << true;
    QTest::newRow("upper case MP3") << u"SONG.MP3"_s << true;
    QTest::newRow("mixed case Mp2") << u"song.Mp2"_s << true;
    QTest::newRow("mpg") << u"song.mpg"_s << false;
    QTest::newRow("mpa") << u"song.mpa"_s << false;
    QTest::newRow("no extension") << u"song"_s << false;
    QTest::newRow("mp3 then more") << u"song.mp3.txt"_s << false;
    QTest::newRow("dot only in folder") << u"dir.mp3/song"_s << false;
  }

  void addSongExtensions() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    TfrmMain& w = Start();
    // Needed by the "dir.mp3/song" row, whose file could not be written without its folder.
    QDir(dir_->path()).mkpath(u"dir.mp3"_s);
    const QString path = Song(name);
    w.AddSong(path);
    // The file's content is the same good song in either branch, so the outcome depends on the
    // name alone. A refused file leaves no row, and its box names the full path.
    if (accepted) {
      QVERIFY(ui_.boxes.empty());
      QCOMPARE(Row(w.SongList, 0), (QStringList{path, u"4:10"_s, u"3,906 kb"_s}));
      QCOMPARE(w.PanelText(0), u" 1 Song(s)"_s);
    } else {
      QCOMPARE(w.SongList->topLevelItemCount(), 0);
      QCOMPARE(ui_.boxes.size(), 1u);
      QCOMPARE(ui_.boxes[0].title, u"Spinvert"_s);
      QCOMPARE(ui_.boxes[0].text,
               path +
                   u" is an invalid file.  Spinvert only accepts *.mp3, *.mp2, and *.mp1 "
                   u"files."_s);
      QCOMPARE(ui_.boxes[0].buttons, std::vector<BoxButton>{BoxButton::kOk});
      QCOMPARE(w.PanelText(0), u" 0 Song(s)"_s);
    }
  }

  // Sizes are cut, not rounded: 5,000,000 / 1,024 is 4,882.8 and shows as 4,882. The WAV figure is
  // bytes x 11 / 1,024, or 53,710.9, shown as 53,710; multiplying the already cut 4,882 by 11
  // would give 53,702. The durations fit 16,000 bytes a second, so 200,000,000 bytes last 12,500
  // seconds, shown as 208:20 because minutes are not carried into hours.
  void sizeFigures_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("wav");
    // The smallest interesting case: one byte short of a kilobyte shows as 0 kb, while 1,023 x 11
    // / 1,024 is 10.98 and shows as 10 kb.
    QTest::newRow("1023 bytes") << qint64{1023} << u"0:00"_s << u"0 kb"_s << u"10 kb"_s;
    QTest::newRow("5,000,000 bytes")
        << qint64{5'000'000} << u"5:12"_s << u"4,882 kb"_s << u"53,710 kb"_s;
    // 200,000,000 x 11 passes the signed 32-bit range.
    QTest::newRow("200,000,000 bytes")
        << qint64{200'000'000} << u"208:20"_s << u"195,312 kb"_s << u"2,148,437 kb"_s;
  }

  void sizeFigures() {
    QFETCH(qint64, bytes);
    QFETCH(QString, duration);
    QFETCH(QString, size);
    QFETCH(QString, wav);
    TfrmMain& w = Start();
    w.AddSong(Song(u"song.mp3"_s, bytes));
    // Drops the path, which sizeFigures does not vary, and keeps duration and size.
    QCOMPARE(Row(w.SongList, 0).mid(1), (QStringList{duration, size}));
    // The WAV figure appears in the panel only for a selected row, so the row has to become
    // current before the panel is read.
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    QCOMPARE(w.PanelText(1), u"Approximate WAV File Size: "_s + wav);
  }

  void selectionShowsTheNewRowsWavSize() {
    TfrmMain& w = Start();
    w.AddSong(Song(u"a.mp3"_s, 5'000'000));
    w.AddSong(Song(u"b.mp3"_s, 1023));
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    // Moving on to the second row makes its figure replace the first one. It also means that
    // selecting row 0 again further down is a real change of selection.
    w.SongList->setCurrentItem(w.SongList->topLevelItem(1));
    QCOMPARE(w.PanelText(1), u"Approximate WAV File Size: 10 kb"_s);
    // The file is read again at each selection, not cached per row.
    QVERIFY(WriteSong(Path(u"a.mp3"_s), 1024 * 1024));
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    // 1,048,576 x 11 / 1,024 is exactly 11,264. A figure kept from when the file had 5,000,000
    // bytes would still read 53,710 kb.
    QCOMPARE(w.PanelText(1), u"Approximate WAV File Size: 11,264 kb"_s);
    // Clicking empty space leaves the value of the row that lost the selection.
    w.SongList->clearSelection();
    QCOMPARE(w.PanelText(1), u"Approximate WAV File Size: 11,264 kb"_s);
  }

  void missingFileAsksTheOpenErrorBox() {
    TfrmMain& w = Start();
    const QString path = Path(u"missing.mp3"_s);
    // The answers are used in order. Retry runs into the same missing file and brings up a second
    // box, and Ignore then ends the loop.
    ui_.box_answers = {BoxButton::kRetry, BoxButton::kIgnore};
    w.AddSong(path);
    QCOMPARE(ui_.boxes.size(), 2u);  // Retry scans again
    for (const spinvert::MessageRequest& box : ui_.boxes) {
      QCOMPARE(box.title, u"Error"_s);
      QCOMPARE(box.text, u"Error openning file: "_s + path);
      QCOMPARE(box.icon, BoxIcon::kError);
      QCOMPARE(box.buttons,
               (std::vector<BoxButton>{BoxButton::kCancel, BoxButton::kRetry, BoxButton::kIgnore}));
      QCOMPARE(box.escape_button, BoxButton::kCancel);
    }
    // After Ignore the song keeps its row, with zero figures, and counts as a song in the panel.
    QCOMPARE(Row(w.SongList, 0), (QStringList{path, u"0:00"_s, u"0 kb"_s}));
    QCOMPARE(w.PanelText(0), u" 1 Song(s)"_s);
  }

  void samePathTwiceGivesTwoRows() {
    TfrmMain& w = Start();
    const QString path = Song(u"a.mp3"_s);
    w.AddSong(path);
    w.AddSong(path);
    // Two missing rows would also compare equal, as Row gives an empty list for each. The count in
    // the panel is what proves that there are two.
    QCOMPARE(Row(w.SongList, 0), Row(w.SongList, 1));
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
  }

  void addDialogAddsInItsOrder() {
    TfrmMain& w = Start();
    // "two.mpa" passes the dialog's "*.mp?" filter but is not an accepted extension. Standing
    // between two good songs, it shows that a refused file does not stop the ones after it.
    const QStringList chosen{Song(u"one.mp3"_s), Song(u"two.mpa"_s), Song(u"three.mp3"_s)};
    // The first answer is the chosen list; the second, an empty list, stands for a cancelled
    // dialog.
    ui_.open_answers = {chosen, {}};
    w.AddFiles1->trigger();
    QCOMPARE(ui_.open_requests.size(), 1u);
    QCOMPARE(ui_.open_requests[0].filter, u"Supported Audio Files (*.mp?)"_s);
    QVERIFY(ui_.open_requests[0].multiple);
    QCOMPARE(Captions(w.SongList), (QStringList{chosen[0], chosen[2]}));
    QCOMPARE(ui_.boxes.size(), 1u);
    QVERIFY(ui_.boxes[0].text.startsWith(chosen[1] + u" is an invalid file."_s));
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);

    // Cancelled: nothing happens. The toolbar button runs the same command.
    w.ToolbarButton971->click();
    QCOMPARE(ui_.open_requests.size(), 2u);
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    QCOMPARE(ui_.boxes.size(), 1u);
  }

  void dropOntoTheListOnly() {
    TfrmMain& w = Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The playlist is never written to disk: it is refused by its name, without being read. The
    // songs are listed as b, a so that sorting them on a drop would be noticed.
    const QStringList files{Song(u"b.mp3"_s), Song(u"a.mp2"_s), Path(u"list.m3u"_s)};
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);

    // Follows the order Qt uses: a target that does not accept the drag's entry never gets the
    // drop. The mime data is passed by pointer, so it must outlive both events.
    const auto drop_on = [&](QWidget* target) {
      const QPoint at = target->rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &drop);
      return drop.isAccepted();
    };
    QVERIFY(!drop_on(w.Panel2));
    QVERIFY(!drop_on(w.centralWidget()));
    QCOMPARE(w.SongList->topLevelItemCount(), 0);

    // The drop goes to the viewport, the child widget of an item view that receives its mouse and
    // drop events, and not to the list itself.
    QVERIFY(drop_on(w.SongList->viewport()));
    QCOMPARE(Captions(w.SongList), files.mid(0, 2));
    QCOMPARE(ui_.boxes.size(), 1u);  // the playlist is refused like any other file
    QVERIFY(ui_.boxes[0].text.startsWith(files[2] + u" is an invalid file."_s));
  }

  void removeAsksFirst_data() {
    QTest::addColumn<BoxButton>("answer");
    QTest::newRow("yes") << BoxButton::kYes;
    QTest::newRow("no") << BoxButton::kNo;
  }

  void removeAsksFirst() {
    QFETCH(BoxButton, answer);
    TfrmMain& w = Start();
    const QString a = Song(u"a.mp3"_s), b = Song(u"b.mp3"_s, 5'000'000);
    w.AddSong(a);
    w.AddSong(b);
    // Without a selection there is nothing to remove and nothing to ask.
    w.RemoveFiles1->trigger();
    QVERIFY(ui_.boxes.empty());

    w.SongList->setCurrentItem(w.SongList->topLevelItem(1));
    // Kept for the last check of this case. Whichever answer is given, the panel goes on showing
    // the figure of the song that was selected, even when that song has just been removed.
    const QString wav = w.PanelText(1);
    ui_.box_answers = {answer};
    w.RemoveFiles1->trigger();
    QCOMPARE(ui_.boxes.size(), 1u);
    const spinvert::MessageRequest& box = ui_.boxes[0];
    QCOMPARE(box.title, u"Confirm"_s);
    QCOMPARE(box.icon, BoxIcon::kQuestion);
    QCOMPARE(box.text, u"Are you sure you would like to remove "_s + b + u"?"_s);
    QCOMPARE(box.buttons, (std::vector<BoxButton>{BoxButton::kYes, BoxButton::kNo}));
    // Enter confirms the removal, while Escape or closing the box keeps the song.
    QCOMPARE(box.default_button, BoxButton::kYes);
    QCOMPARE(box.escape_button, BoxButton::kNo);
    if (answer == BoxButton::kYes) {
      QCOMPARE(Captions(w.SongList), QStringList{a});
      QCOMPARE(w.PanelText(0), u" 1 Song(s)"_s);
      // The list does not hand the selection to the row left: none is
      // selected, so Play and the row commands are off.
      QVERIFY(w.SongList->selectedItems().isEmpty());
      RunUntilIdle();
      QVERIFY(!w.Play1->isEnabled() && !w.RemoveFiles1->isEnabled());
    } else {
      QCOMPARE(Captions(w.SongList), (QStringList{a, b}));
      QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
    }
    QCOMPARE(w.PanelText(1), wav);
  }

  void clearAsksFirst_data() {
    QTest::addColumn<BoxButton>("answer");
    QTest::newRow("yes") << BoxButton::kYes;
    QTest::newRow("no") << BoxButton::kNo;
  }

  void clearAsksFirst() {
    QFETCH(BoxButton, answer);
    TfrmMain& w = Start();
    w.AddSong(Song(u"a.mp3"_s));
    w.AddSong(Song(u"b.mp3"_s));
    // The answer must be queued before the trigger, because the box is asked and answered inside
    // it. The count and the panel are then checked together, so that one cannot change without the
    // other.
    ui_.box_answers = {answer};
    w.ClearCollection1->trigger();
    QCOMPARE(ui_.boxes.size(), 1u);
    QCOMPARE(ui_.boxes[0].title, u"Confirm"_s);
    QCOMPARE(ui_.boxes[0].text, u"Are you sure you would like to clear all the songs?"_s);
    const bool cleared = answer == BoxButton::kYes;
    QCOMPARE(w.SongList->topLevelItemCount(), cleared ? 0 : 2);
    QCOMPARE(w.PanelText(0), cleared ? u" 0 Song(s)"_s : u" 2 Song(s)"_s);
  }

  // Each row is one rule of reading the text. A first line that is not a header counts as a song,
  // a byte-order mark is dropped, and a number with its comma is cut off the front of an entry.
  // The comma in "Earth, Wind & Fire" stays, because no number comes before it.
  void playlistImport_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");     // relative to the playlist's folder
    QTest::addColumn<QStringList>("refused");  // invalid-file messages, same form
    QTest::newRow("extended playlist")
        << "#EXTM3U\r\n#EXTINF:250,A - One\r\none.mp3\r\n#EXTINF:250,B - Two\r\nsub/two.mp2\r\n"_ba
        << QStringList{u"one.mp3"_s, u"sub/two.mp2"_s} << QStringList{};
    QTest::newRow("no header keeps the first song")
        << "one.mp3\nthree.mp3\n"_ba << QStringList{u"one.mp3"_s, u"three.mp3"_s} << QStringList{};
    QTest::newRow("byte-order mark and upper-case extension")
        << "\xEF\xBB\xBFONE.MP3\r\n"_ba << QStringList{u"ONE.MP3"_s} << QStringList{};
    QTest::newRow("number before comma")
        << "#EXTM3U\n12,one.mp3\n"_ba << QStringList{u"one.mp3"_s} << QStringList{};
    QTest::newRow("comma in a folder name")
        << "Earth, Wind & Fire/September.mp3\n"_ba
        << QStringList{u"Earth, Wind & Fire/September.mp3"_s} << QStringList{};
    QTest::newRow("refused entries get their message")
        << "#EXTM3U\none.mp3\ncover.jpg\nthree.mp3\n"_ba
        << QStringList{u"one.mp3"_s, u"three.mp3"_s} << QStringList{u"cover.jpg"_s};
    QTest::newRow("one header line only") << "#EXTM3U\n"_ba << QStringList{} << QStringList{};
  }

  void playlistImport() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, refused);
    TfrmMain& w = Start();
    // The folders named in the table have to exist before Song writes into them.
    QDir(dir_->path()).mkpath(u"sub"_s);
    QDir(dir_->path()).mkpath(u"Earth, Wind & Fire"_s);
    // Only the songs expected as rows are written. A refused name such as "cover.jpg" has no file
    // behind it, and its message still comes, so the extension is enough to refuse it.
    for (const QString& row : rows) Song(row);
    const QString playlist = Path(u"list.m3u"_s);
    QFile file(playlist);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    ui_.open_answers = {{playlist}};
    w.ImportWinampPlaylist1->trigger();
    QCOMPARE(ui_.open_requests.size(), 1u);
    QCOMPARE(ui_.open_requests[0].filter, u"Winamp Playlists (*.m3u)"_s);
    QVERIFY(!ui_.open_requests[0].multiple);
    QStringList expected;
    for (const QString& row : rows) expected << Path(row);
    // Entries are relative in the playlist but must appear as full paths, resolved against the
    // folder in which the playlist lies.
    QCOMPARE(Captions(w.SongList), expected);
    for (int i = 0; i < expected.size(); ++i) QCOMPARE(Row(w.SongList, i).at(1), u"4:10"_s);
    QStringList messages;
    for (const QString& name : refused) {
      messages
          << Path(name) +
                 u" is an invalid file.  Spinvert only accepts *.mp3, *.mp2, and *.mp1 files."_s;
    }
    // With no refused names this compares with an empty list, and so also proves that no box of
    // any kind came up during the import.
    QCOMPARE(ui_.BoxTexts(), messages);
  }

  void unreadablePlaylistShowsTheErrorBox() {
    TfrmMain& w = Start();
    w.AddSong(Song(u"a.mp3"_s));
    // The playlist does not exist, so reading it fails after the dialog has been answered.
    ui_.open_answers = {{Path(u"gone.m3u"_s)}};
    w.ImportWinampPlaylist1->trigger();
    QCOMPARE(ui_.boxes.size(), 1u);
    QCOMPARE(ui_.boxes[0].title, u"Spinvert"_s);
    QCOMPARE(ui_.boxes[0].icon, BoxIcon::kError);
    // The system's wording of the error can differ between machines, so only the path and the
    // closing full stop are checked.
    QVERIFY2(ui_.boxes[0].text.contains(Path(u"gone.m3u"_s)), qPrintable(ui_.boxes[0].text));
    QVERIFY(ui_.boxes[0].text.endsWith(u'.'));
    // The window carries on.
    QCOMPARE(w.SongList->topLevelItemCount(), 1);
    w.AddSong(Song(u"b.mp3"_s));
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
  }

  void commandLineSongsArePresentBeforeFirstShow() {
    // "b.wav" stands between two good songs, so c landing in row 1 shows that the refusal neither
    // leaves a gap nor ends the loading.
    const QString a = Song(u"a.mp3"_s), b = Song(u"b.wav"_s), c = Song(u"c.mp2"_s, 5'000'000);
    std::vector<bool> visible_at_box;
    // Has to be set before Start, as the box for "b.wav" comes up while the windows are still
    // being created. The hook writes into a local of this function, so it must not be called after
    // the function has returned.
    ui_.on_box = [&](const spinvert::MessageRequest&) {
      bool visible = false;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<TfrmMain*>(top) != nullptr && top->isVisible()) visible = true;
      }
      visible_at_box.push_back(visible);
    };
    TfrmMain& w = Start({a.toStdString(), b.toStdString(), c.toStdString()});
    QVERIFY(!w.isVisible());
    QCOMPARE(Row(w.SongList, 0), (QStringList{a, u"4:10"_s, u"3,906 kb"_s}));
    QCOMPARE(Row(w.SongList, 1), (QStringList{c, u"5:12"_s, u"4,882 kb"_s}));
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
    QCOMPARE(ui_.BoxTexts().size(), 1);
    QVERIFY(ui_.BoxTexts()[0].startsWith(b));
    // One entry that is false says two things: exactly one box came up, and no main window was
    // visible at that moment.
    QCOMPARE(visible_at_box, std::vector<bool>{false});
    QVERIFY(w.SongList->viewport()->acceptDrops());
  }

  void failingFormCreateShowsTheErrorBoxAndOpens() {
    TfrmMain::Options options;
    // Replaces the engine's start with a failure, so the case does not depend on the decoders or
    // sound devices of the machine.
    options.start_engine = [](spinvert::audio::AudioEngine&) {
      throw spinvert::audio::EngineError("Cannot Start MPEG Audio Player (no decoder)");
    };
    // The song is given on purpose: the empty list checked below then shows that start-up stopped
    // before loading it.
    TfrmMain& w = Start({Song(u"a.mp3"_s).toStdString()}, std::move(options));
    QCOMPARE(ui_.boxes.size(), 1u);
    QCOMPARE(ui_.boxes[0].title, u"Spinvert"_s);
    QCOMPARE(ui_.boxes[0].icon, BoxIcon::kError);
    // ")" sorts before ".", so no full stop is added.
    QCOMPARE(ui_.boxes[0].text, u"Cannot Start MPEG Audio Player (no decoder)"_s);
    // The rest of FormCreate was skipped: no drop target, no command-line songs.
    QCOMPARE(w.SongList->topLevelItemCount(), 0);
    QVERIFY(!w.SongList->viewport()->acceptDrops());
    // The window opens all the same, and its commands work.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.AddSong(Song(u"b.mp3"_s));
    QCOMPARE(w.SongList->topLevelItemCount(), 1);
  }

  // The analyser lets Qt run events every 300 bytes of its search; these
  // cases act from inside such a scan (a file with 600 kB before its frames).
  void addDuringAScanWaitsForIt() {
    TfrmMain& w = Start();
    const QString slow = Song(u"slow.mp3"_s, 1'000'000, 600'000);
    const QString quick = Song(u"quick.mp3"_s, 5'000'000);
    bool scanning_when_added = false;
    // Posted before AddSong, because AddSong runs the scan itself and returns after it. The timer
    // fires at the first turn of the event loop inside the scan.
    QTimer::singleShot(0, &w, [&] {
      scanning_when_added = w.Analyser->IsScanning();
      w.AddSong(quick);
      // Appended at once; measured once the running scan is done.
      QCOMPARE(Row(w.SongList, 1), (QStringList{quick, QString(), QString()}));
    });
    w.AddSong(slow);
    // Guards the case itself: had the timer fired outside the scan, the remaining checks could
    // pass without testing the waiting.
    QVERIFY(scanning_when_added);
    QCOMPARE(Row(w.SongList, 0), (QStringList{slow, DurationOf(slow), u"976 kb"_s}));
    // The second song is complete as soon as the outer AddSong returns, with no extra turn of the
    // event loop, so the waiting song is measured before that call ends.
    QCOMPARE(Row(w.SongList, 1), (QStringList{quick, u"5:12"_s, u"4,882 kb"_s}));
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
  }

  void selectionDuringAScanWaitsForIt() {
    TfrmMain& w = Start();
    w.AddSong(Song(u"quick.mp3"_s, 5'000'000));
    const QString slow = Song(u"slow.mp3"_s, 1'000'000, 600'000);
    QTimer::singleShot(0, &w, [&] {
      QVERIFY(w.Analyser->IsScanning());
      // Selecting a row has its file measured for the WAV figure, but the one analyser is busy
      // with the slow song. The request must wait and must not disturb the running scan.
      w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    });
    w.AddSong(slow);
    QCOMPARE(Row(w.SongList, 1), (QStringList{slow, DurationOf(slow), u"976 kb"_s}));
    // The figure is that of the selected song, 5,000,000 x 11 / 1,024, and not that of the slow
    // song whose scan it had to wait for.
    QCOMPARE(w.PanelText(1), u"Approximate WAV File Size: 53,710 kb"_s);
  }

  // A scan is running: the export cannot start then, so its commands are
  // shown disabled (not enabled and ignored), and enabled once it ends.
  void decodeIsDisabledWhileASongIsMeasured() {
    TfrmMain& w = Start();
    w.AddSong(Song(u"keep.mp3"_s, 5'000'000));
    // Decode Selected needs a selected row to be enabled at all. Without this it would be off
    // before the scan, and the check during it would prove nothing.
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    RunUntilIdle();
    QVERIFY(w.DecodeMP3s1->isEnabled() && w.DecodeFiles1->isEnabled());
    QList<bool> during;
    QTimer::singleShot(0, &w, [&] {
      QVERIFY(w.Analyser->IsScanning());
      during << w.DecodeMP3s1->isEnabled() << w.ToolbarButton972->isEnabled()
             << w.DecodeFiles1->isEnabled();
    });
    w.AddSong(Song(u"slow.mp3"_s, 1'000'000, 600'000));
    // Should the timer never fire, the list stays empty and the comparison fails, so the case
    // cannot pass unnoticed without a scan.
    QCOMPARE(during, (QList<bool>{false, false, false}));
    RunUntilIdle();
    QVERIFY(w.DecodeMP3s1->isEnabled() && w.ToolbarButton972->isEnabled());
    QVERIFY(w.DecodeFiles1->isEnabled());
  }

  // Alt+T opens the Tools menu also while the progress panel shows: its
  // captions draw their marked letter but take no key.
  void menuKeysWorkWhileTheProgressPanelShows() {
    TfrmMain& w = Start();
    w.show();
    // The panel is shown by hand; no export is needed to bring its captions on screen.
    w.Panel3->show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The caption "&Total Progress:" marks the same letter as "&Tools". If it took the key as
    // well, Qt would see an ambiguous shortcut and the menu would not open.
    QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(w.Audio1->isVisible());
    w.Audio1->close();
    QCOMPARE(w.lbTotal->text(), u"&Total Progress:"_s);
  }

  // The output-folder dialog starts in a folder that exists and can be
  // confirmed: the last one chosen, else the desktop folder, else home.
  void outputFolderStartsInAnExistingFolder() {
    // Both variables are replaced, as Qt reads the user's own choice of desktop folder from a file
    // in the configuration folder; with HOME alone changed, the real desktop folder could still
    // turn up. The old values are kept for putting back at the end.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    const QString fake_home = Path(u"home"_s);
    QVERIFY(QDir().mkpath(fake_home));
    qputenv("HOME", fake_home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (fake_home + u"/.config"_s).toLocal8Bit());
    const QString last = Path(u"chosen"_s);
    QCOMPARE(spinvert::OutputFolderStart({}), fake_home);    // no Desktop folder
    QCOMPARE(spinvert::OutputFolderStart(last), fake_home);  // the chosen one is gone
    QVERIFY(QDir().mkpath(fake_home + u"/Desktop"_s));
    QCOMPARE(spinvert::OutputFolderStart({}), fake_home + u"/Desktop"_s);
    QVERIFY(QDir().mkpath(last));
    // The desktop folder exists by now too, so this shows that the folder chosen last takes
    // precedence over it.
    QCOMPARE(spinvert::OutputFolderStart(last), last);
    qputenv("HOME", home);
    // A null value means that the variable was not set before, which differs from being set to
    // nothing, so it is removed again.
    if (config.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", config);
  }

  // The real boxes keep the program's button order (Qt would sort by role).
  void openErrorBoxKeepsItsButtonOrder() {
    spinvert::QtUiServices ui;
    QStringList order;
    // Must exist before ShowOpenError is called, since that call blocks in the box until something
    // presses a button.
    const spinvert::testing::DialogAnswer<QMessageBox> answer([&](QMessageBox* box, int attempt) {
      QList<QAbstractButton*> buttons = box->buttons();
      // Sorted by position on screen, because the list the box returns need not be in the order
      // the user sees.
      std::ranges::sort(buttons, {},
                        [box](QAbstractButton* b) { return b->mapTo(box, QPoint(0, 0)).x(); });
      // The handler can run again if the box stays open; recording only the first time keeps the
      // captions from being listed twice.
      if (attempt == 0) {
        for (QAbstractButton* button : buttons) order << button->text();
      }
      // The middle button by position. The answer compared below is Retry, so this ties the
      // position to the meaning and not just to the caption.
      QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    });
    spinvert::AudioFileInfo info;
    info.FileName = "gone.mp3";
    QCOMPARE(spinvert::ShowOpenError(ui, nullptr, info), spinvert::kAnswerRetry);
    QCOMPARE(order, (QStringList{u"Cancel"_s, u"&Retry"_s, u"&Ignore"_s}));
  }

  // Each file dialog reopens in its own last folder; the folder dialog
  // opens on its start folder (the nearest existing one) with Choose on.
  void fileDialogsKeepTheirOwnFolders() {
    spinvert::QtUiServices ui;
    const QString songs = Path(u"songs"_s), out = Path(u"out"_s);
    QVERIFY(QDir().mkpath(songs) && QDir().mkpath(out));
    const QString song = Song(u"songs/a.mp3"_s);
    QStringList seen;
    // Answers the next file dialog: records the folder it opened on, then
    // runs `act`, again should the dialog stay open.
    using FileDialogAnswer = spinvert::testing::DialogAnswer<QFileDialog>;
    // Makes a fresh answer for the next dialog. `act` is copied into the handler, as the parameter
    // is gone when the dialog opens, while `seen` is shared by reference so that the folders of
    // all the dialogs end up in one list.
    const auto answer = [&](std::function<void(QFileDialog*)> act) {
      return std::make_unique<FileDialogAnswer>([&seen, act](QFileDialog* dialog, int attempt) {
        if (attempt == 0) seen << dialog->directory().absolutePath();
        act(dialog);
      });
    };
    const spinvert::OpenFileRequest add{u"Add File(s)"_s, u"Supported Audio Files (*.mp?)"_s, true};
    const spinvert::OpenFileRequest import{u"Import Winamp Playlist"_s,
                                           u"Winamp Playlists (*.m3u)"_s, false};
    auto answered = answer([&](QFileDialog* dialog) {
      // Once: setting the folder again on a retry starts its listing anew,
      // and a loaded machine may never finish one between two retries.
      if (QDir(dialog->directory()) != QDir(songs)) dialog->setDirectory(songs);
      // Typed, as a user may: the dialog's listing, made on a thread of its
      // own, need not have reached the song yet (a selection waits for it).
      if (auto* typed = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s)) {
        typed->setText(song);
      } else {
        dialog->selectFile(song);
      }
      // The call is virtual, so the file dialog's own checks still run; the cast only gets round
      // the access level.
      static_cast<QDialog*>(dialog)->accept();  // public in QDialog
    });
    QCOMPARE(ui.GetOpenFileNames(nullptr, add), QStringList{song});

    bool choose_enabled = false;
    answered = answer([&](QFileDialog* dialog) {
      const auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QVERIFY(buttons != nullptr);
      // Read while the dialog is open, and checked after it has closed.
      choose_enabled = buttons->button(QDialogButtonBox::Open)->isEnabled();
      // Choose on a folder that is not there would ask about it instead.
      if (choose_enabled) {
        static_cast<QDialog*>(dialog)->accept();  // public in QDialog
      } else {
        dialog->reject();
      }
    });
    // The folder asked for does not exist, so the dialog has to fall back to its parent, which
    // does.
    QCOMPARE(
        ui.GetExistingDirectory(nullptr, u"Select an output directory..."_s, out + u"/Desktop"_s),
        out);
    QVERIFY(choose_enabled);

    answered = answer([](QFileDialog* dialog) { dialog->reject(); });
    QVERIFY(ui.GetOpenFileNames(nullptr, add).isEmpty());
    answered = answer([](QFileDialog* dialog) { dialog->reject(); });
    QVERIFY(ui.GetOpenFileNames(nullptr, import).isEmpty());
    // In order: the first Add dialog had no folder yet, the folder dialog opened on `out`, Add
    // came back to `songs`, and Import, never used before, started from the current folder.
    // Neither the folder dialog nor Add has changed where Import opens.
    QCOMPARE(seen, (QStringList{QDir::currentPath(), out, songs, QDir::currentPath()}));
  }

  // A full path typed into the name box and confirmed with Enter names a
  // folder other than the one on screen; the next dialog opens there.
  void openDialogRemembersTheFolderOfATypedPath() {
    spinvert::QtUiServices ui;
    const QString shown = Path(u"shown"_s);
    QVERIFY(QDir().mkpath(shown) && QDir().mkpath(Path(u"elsewhere/deep"_s)));
    Song(u"shown/b.mp3"_s, 10'000);
    // Lies outside the folder that the dialog is showing, so remembering the folder on screen
    // would give a different result from remembering that of the file.
    const QString typed = Song(u"elsewhere/deep/a.mp3"_s, 10'000);
    const spinvert::OpenFileRequest add{u"Add File(s)"_s, u"Supported Audio Files (*.mp?)"_s, true};
    QString opened_on;
    {
      // The block around this answer ends it before the second one is made, so that only one
      // handler is waiting for the next dialog.
      const spinvert::testing::DialogAnswer<QFileDialog> answer([&](QFileDialog* dialog, int) {
        dialog->setDirectory(shown);
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        QVERIFY(name != nullptr);
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
      });
      QCOMPARE(ui.GetOpenFileNames(nullptr, add), QStringList{typed});
    }
    const spinvert::testing::DialogAnswer<QFileDialog> answer([&](QFileDialog* dialog, int) {
      opened_on = dialog->directory().absolutePath();
      dialog->reject();
    });
    // Cancelled on purpose: the second dialog is opened only to see in which folder it starts.
    QVERIFY(ui.GetOpenFileNames(nullptr, add).isEmpty());
    QCOMPARE(opened_on, Path(u"elsewhere/deep"_s));
  }

  void rowRemovedDuringItsScanIsNotUsed() {
    TfrmMain& w = Start();
    w.AddSong(Song(u"keep.mp3"_s, 5'000'000));
    // Slow enough to still be under measurement when the timer fires, and added second, so its row
    // has index 1.
    const QString slow = Song(u"slow.mp3"_s, 1'000'000, 600'000);
    QTimer::singleShot(0, &w, [&] {
      QVERIFY(w.Analyser->IsScanning());
      w.SongList->setCurrentItem(w.SongList->topLevelItem(1));
      ui_.box_answers = {BoxButton::kYes};
      w.RemoveFiles1->trigger();
      // This song takes over index 1 from the removed row. A scan that remembered its row by
      // position would write the slow song's figures here.
      w.AddSong(Song(u"after.mp3"_s));
    });
    w.AddSong(slow);
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    QCOMPARE(Row(w.SongList, 0), (QStringList{Path(u"keep.mp3"_s), u"5:12"_s, u"4,882 kb"_s}));
    // Shows its own 3,906 kb and not the 976 kb of the removed song.
    QCOMPARE(Row(w.SongList, 1), (QStringList{Path(u"after.mp3"_s), u"4:10"_s, u"3,906 kb"_s}));
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
  }

  // Exit during a scan closes at once: the scan ends at the pump's next
  // turn (its row is left unmeasured) and nothing queued is measured.
  void closeDuringAScanEndsItAtOnce() {
    TfrmMain& w = Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString slow = Song(u"slow.mp3"_s, 1'000'000, 600'000);
    bool visible_after_close = true;
    QTimer::singleShot(0, &w, [&] {
      QVERIFY(w.Analyser->IsScanning());
      // Added while the analyser is busy, so it only waits in the queue. The blank columns checked
      // below show that closing the window dropped it from there.
      w.AddSong(Song(u"dropped.mp3"_s));
      w.Exit1->trigger();
      visible_after_close = w.isVisible();
    });
    w.AddSong(slow);
    // The value was taken inside the timer, right after Exit, and so shows that the window did not
    // stay open until the scan was finished.
    QVERIFY(!visible_after_close);
    QVERIFY(!w.Analyser->IsScanning());
    QVERIFY(!w.IsAnalysing());
    QCOMPARE(Row(w.SongList, 0), (QStringList{slow, QString(), QString()}));
    QCOMPARE(Row(w.SongList, 1), (QStringList{Path(u"dropped.mp3"_s), QString(), QString()}));
    QVERIFY(ui_.boxes.empty());
  }

  void exitClosesAtOnceWithoutSelection() {
    TfrmMain& w = Start();
    w.AddSong(Song(u"a.mp3"_s));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A row is selected here, and a present song is behind it, yet leaving must bring up no
    // question.
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    QVERIFY(w.SelectedRow() != nullptr);
    w.Exit1->trigger();
    QVERIFY(!w.isVisible());
    QVERIFY(ui_.boxes.empty());
    // No row stays selected while the window is torn down.
    QVERIFY(w.SelectedRow() == nullptr);
  }

  void contentsOpensTheManualAtItsTopic() {
    TfrmMain& w = Start();
    w.Contents1->trigger();  // no manual: nothing visible happens
    // Either outcome is accepted: the help window may not have been created at all, or exist
    // unseen.
    QVERIFY(w.HelpWindow() == nullptr || !w.HelpWindow()->isVisible());
    QVERIFY(ui_.boxes.empty());

    spinvert::settings::SetHelpFile(QStringLiteral(SPINVERT_SOURCE_DIR "/docs/help/index.html"));
    w.Contents1->trigger();
    QVERIFY(w.HelpWindow() != nullptr);
    QVERIFY(w.HelpWindow()->isVisible());
    // The manual opens at an anchor inside the page, so the fragment is compared and not only the
    // file.
    QCOMPARE(w.HelpWindow()->Browser->source().fragment(), u"hlp_Spinvert"_s);
    QVERIFY(w.HelpWindow()->Browser->toPlainText().contains(u"Decode MP3s"_s));
  }

  void webLinksGoToTheBrowser() {
    TfrmMain& w = Start();
    spinvert::testing::UrlRecorder recorder;
    // Both schemes are caught, because the home page can be a page of the local manual or a web
    // address. Without the handlers a real browser would be started.
    QDesktopServices::setUrlHandler(u"https"_s, &recorder, "Open");
    QDesktopServices::setUrlHandler(u"file"_s, &recorder, "Open");
    w.VisitOurWebSite1->trigger();
    w.FindMP3s1->trigger();
    // Taken off before the first check, as a failed check leaves the function at once and the
    // recorder is a local object.
    QDesktopServices::unsetUrlHandler(u"https"_s);
    QDesktopServices::unsetUrlHandler(u"file"_s);
    QCOMPARE(recorder.urls, (QList<QUrl>{QUrl(spinvert::settings::HomePageAddress()),
                                         QUrl(spinvert::settings::FindMp3sAddress())}));
    QVERIFY(ui_.boxes.empty());
    for (const QUrl& url : recorder.urls) {
      // Local files are left out of the limit, since the length of their path depends on where the
      // tree lies on the machine.
      if (!url.isLocalFile()) QVERIFY(url.toString().size() <= 79);
    }
  }

  // The manual is found from the program's folder: help/ beside it in the
  // build tree, share/spinvert/help beside bin/ when installed. F1 opens it
  // and "Visit Our Web Site..." opens its page about Spinvert, unless the
  // build names a home page.
  void manualIsFoundFromTheProgramsFolder_data() {
    // The folder is given relative to the prefix, with the program taken to be in its "bin" folder
    // in both rows.
    QTest::addColumn<QString>("manual_folder");
    QTest::newRow("build tree") << u"bin/help"_s;
    QTest::newRow("installed") << u"bin/"_s + QStringLiteral(SPINVERT_INSTALLED_HELP_DIR);
  }
  void manualIsFoundFromTheProgramsFolder() {
    QFETCH(QString, manual_folder);
    const QDir root(Path(u"prefix"_s));
    QVERIFY(root.mkpath(u"bin"_s));
    QVERIFY(root.mkpath(manual_folder));
    // The installed folder is described from "bin" and lies beside it, so the joined path climbs
    // up again. It is cleaned to its plain form because it is compared as text with the path that
    // FindHelpFile returns.
    const QDir manual(QDir::cleanPath(root.filePath(manual_folder)));
    for (const QString& name :
         QDir(QStringLiteral(SPINVERT_SOURCE_DIR "/docs/help")).entryList(QDir::Files)) {
      QVERIFY(QFile::copy(QStringLiteral(SPINVERT_SOURCE_DIR "/docs/help/") + name,
                          manual.filePath(name)));
    }
    const QString found = spinvert::settings::FindHelpFile(root.filePath(u"bin"_s));
    QCOMPARE(found, manual.filePath(u"index.html"_s));
    spinvert::settings::SetHelpFile(found);

    TfrmMain& w = Start();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The key goes to the window and not to the action, so the shortcut itself is tested; this is
    // why the window had to be made active first.
    QTest::keyClick(&w, Qt::Key_F1);
    QVERIFY(w.HelpWindow() != nullptr && w.HelpWindow()->isVisible());
    QVERIFY(w.HelpWindow()->Browser->toPlainText().contains(u"Decode MP3s"_s));

    spinvert::testing::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(u"https"_s, &recorder, "Open");
    QDesktopServices::setUrlHandler(u"http"_s, &recorder, "Open");
    QDesktopServices::setUrlHandler(u"file"_s, &recorder, "Open");
    w.VisitOurWebSite1->trigger();
    QDesktopServices::unsetUrlHandler(u"https"_s);
    QDesktopServices::unsetUrlHandler(u"http"_s);
    QDesktopServices::unsetUrlHandler(u"file"_s);
    QCOMPARE(recorder.urls.size(), 1);
    const QUrl opened = recorder.urls.front();
    // Which branch runs is settled when the program is built. Without a home page, the command
    // must open the page from the copied manual, so the path is compared with `manual` and not
    // with the source tree.
    if (QStringLiteral(SPINVERT_HOMEPAGE_URL).isEmpty()) {
      QCOMPARE(opened.toLocalFile(), manual.filePath(u"about-spinvert.html"_s));
      QFile page(opened.toLocalFile());
      QVERIFY(page.open(QIODevice::ReadOnly));
      QVERIFY(page.readAll().contains("Where the source lives"));
    } else {
      QCOMPARE(opened, QUrl(QStringLiteral(SPINVERT_HOMEPAGE_URL)));
    }

    // The about box links the same address.
    spinvert::TAboutBox& about = *windows_.about;
    QString link;
    // Bound to this one dialog. Accepting it inside the handler is what lets the trigger below
    // return, since the about box blocks until it is closed.
    const spinvert::testing::DialogAnswer<QDialog> answer(&about, [&](QDialog*, int) {
      link = about.WebSite->text();
      about.accept();
    });
    w.AboutSpinvert1->trigger();
    // The label holds markup, in which characters such as "&" are written escaped, so the address
    // has to be escaped in the same way before it is searched for.
    QVERIFY2(link.contains(u"href=\""_s + opened.toString().toHtmlEscaped() + u'"'),
             qPrintable(link));
  }

  void aboutBoxClosesOnEnter() {
    TfrmMain& w = Start();
    spinvert::TAboutBox& about = *windows_.about;
    QCOMPARE(about.windowTitle(), u"About Spinvert..."_s);
    QCOMPARE(about.size(), QSize(298, 213));
    // Opened twice because the same window object is used again: the second round shows that a
    // closed box can be opened, filled and accepted once more. A new answer is made in each round.
    for (int opening = 0; opening < 2; ++opening) {
      QString version;
      const spinvert::testing::DialogAnswer<QDialog> answer(&about, [&](QDialog*, int) {
        version = about.Version->text();
        QTest::keyClick(&about, Qt::Key_Return);
      });
      w.AboutSpinvert1->trigger();
      QCOMPARE(version, u"Version: 1.00"_s);
      QCOMPARE(about.result(), int(QDialog::Accepted));
      QVERIFY(!about.isVisible());
    }
    QCOMPARE(about.ProductName->text(), u"Product Name: Spinvert"_s);
  }

  void startUpCreatesTheThreeWindows() {
    Start();
    QVERIFY(windows_.props != nullptr);
    QCOMPARE(windows_.props->windowTitle(), u"File Information"_s);
    // The window is modal but must not be on screen yet: all the windows are created at start-up
    // and shown only on demand.
    QVERIFY(windows_.props->isModal());
    QVERIFY(!windows_.props->isVisible());
    QVERIFY(!windows_.about->isVisible());
  }
};

// The class uses Q_OBJECT inside a source file, so its generated moc text has to be included after
// the class definition, as the next line does.
SPINVERT_GUI_TEST(MainWindowTest)
#include "tst_mainwindow.moc"
