// The window for a whole library: tag columns, sorting, folders, several
// rows at once, keys for the popup, closing without questions, the end of
// an export, names for screen readers and the program's own options.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/application.h"
#include "app/collection_export.h"
#include "app/mainu.h"
#include "audio/engine.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/song_files.h"
#include "tests/gui/url_recorder.h"
#include "tests/gui/window_test.h"
#include "ui/settings.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxButton;
using spinvert::TfrmMain;
using spinvert::testing::FakeUi;
using spinvert::testing::RunUntilIdle;
using spinvert::testing::WriteRepeatedFixture;
using spinvert::testing::WriteSong;

namespace {

QStringList Column(const QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

QString FileName(const QString& path) {
  return QFileInfo(path).fileName();
}

}  // namespace

class LibraryTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  QString Path(const QString& name) const { return dir_->filePath(name); }
  QString Fixture(const QString& fixture, const QString& name, int repeats = 1) const {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).path());
    if (!WriteRepeatedFixture(fixture, path, repeats)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  // A byte-for-byte copy of a fixture, tags and all.
  QString Copy(const QString& fixture, const QString& name) const {
    const QString path = Path(name);
    if (!QFile::copy(spinvert::testing::FixturePath(fixture), path)) qFatal("cannot copy");
    return path;
  }
  QString Song(const QString& name, qint64 size = 400'000, qint64 junk = 0) const {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).path());
    if (!WriteSong(path, size, junk)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  TfrmMain& Start(const QStringList& songs = {}) {
    TfrmMain::Options options;
    for (const QString& song : songs) options.songs.push_back(song.toStdString());
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    RunUntilIdle();
    return *windows_.main;
  }
  // Runs an export of the whole collection into `out` and waits for its box.
  void Export(TfrmMain& w, const QString& out) {
    QDir().mkpath(out);
    ui_.folder_answers.push_back(out);
    QTRY_VERIFY(w.ToolbarButton972->isEnabled());
    const std::size_t boxes = ui_.boxes.size();
    w.ToolbarButton972->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), boxes + 1, 30000);
  }

  // The export on one engine, DiskWriter, whose events these tests follow.
  static void OneEngine() {
    spinvert::settings::ExportChoices choices;
    choices.jobs = 1;
    spinvert::settings::SaveExportChoices(choices);
  }

 private slots:
  void initTestCase() { InitTestCase(); }
  void init() { QVERIFY(InitTestFunction()); }
  void cleanup() { CleanupTestFunction(); }

  // The tag columns show the merged tags: ID3v2 over ID3v1, the track with
  // its total; a song without tags leaves them empty.
  void tagColumnsShowTheMergedTags() {
    TfrmMain& w = Start({Copy(u"tags/id3v24-utf8.mp3"_s, u"a.mp3"_s),
                         Copy(u"tags/both-disagree.mp3"_s, u"b.mp3"_s), Song(u"c.mp3"_s)});
    QCOMPARE(Column(w.SongList, TfrmMain::kTitle),
             (QStringList{u"Ναι 夜曲"_s, u"Grüße aus der Schweiz (Live at Montreux)"_s, {}}));
    QCOMPARE(Column(w.SongList, TfrmMain::kArtist),
             (QStringList{u"Ärtist"_s, u"Version Two"_s, {}}));
    QCOMPARE(Column(w.SongList, TfrmMain::kAlbum), (QStringList{u"Ålbum"_s, u"Only In One"_s, {}}));
    QVERIFY(!w.SongList->topLevelItem(0)->text(TfrmMain::kTrack).isEmpty());
    QCOMPARE(w.SongList->topLevelItem(2)->text(TfrmMain::kTrack), QString());
  }

  // A click on a header sorts by what the column means (durations by
  // value, names in natural order), a second click reverses; the export
  // takes the songs in the order shown.
  void headerSortsAndTheExportFollows() {
    const QString a = Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Track 10.mp3"_s, 3);
    const QString b = Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"track 9.mp3"_s, 1);
    const QString c = Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Track 2.mp3"_s, 20);
    OneEngine();
    TfrmMain& w = Start({a, b, c});
    QHeaderView* header = w.SongList->header();
    const auto click = [&](int column) {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    click(TfrmMain::kFilename);
    QCOMPARE(Column(w.SongList, 0), (QStringList{c, b, a}));
    click(TfrmMain::kFilename);
    QCOMPARE(Column(w.SongList, 0), (QStringList{a, b, c}));
    click(TfrmMain::kDuration);
    QCOMPARE(Column(w.SongList, 0), (QStringList{b, a, c}));

    QStringList order;
    connect(&w.Exporter(), &spinvert::CollectionExport::SongStarted, &w,
            [&](const QString& source) { order << FileName(source); });
    Export(w, Path(u"out"_s));
    QCOMPARE(order, (QStringList{FileName(b), FileName(a), FileName(c)}));
  }

  // The header's popup hides a tag column; the next window remembers it.
  void hiddenColumnsAreRemembered() {
    TfrmMain& first = Start();
    QAction* album = first.ColumnsMenu1->findChild<QAction*>(u"ShowColumn5"_s);
    QVERIFY(album != nullptr);
    QVERIFY(!first.SongList->isColumnHidden(TfrmMain::kAlbum));
    album->setChecked(false);
    album->trigger();  // toggles back to checked: shown
    QVERIFY(!first.SongList->isColumnHidden(TfrmMain::kAlbum));
    album->trigger();
    QVERIFY(first.SongList->isColumnHidden(TfrmMain::kAlbum));
    TfrmMain& second = Start();
    QVERIFY(second.SongList->isColumnHidden(TfrmMain::kAlbum));
    QVERIFY(!second.SongList->isColumnHidden(TfrmMain::kTitle));
  }

  // The setting decides whether the WAV carries the song's tags.
  void writeTagsSettingIsHonoured_data() {
    QTest::addColumn<bool>("write");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
  }
  void writeTagsSettingIsHonoured() {
    QFETCH(bool, write);
    TfrmMain& w = Start({Fixture(u"tags/id3v24-utf8.mp3"_s, u"a.mp3"_s, 2)});
    QVERIFY(w.WriteWavTags1->isChecked());  // on by default
    w.WriteWavTags1->setChecked(write);
    QCOMPARE(spinvert::settings::WriteWavTags(), write);
    Export(w, Path(u"out"_s));
    QFile wav(Path(u"out/a.wav"_s));
    QVERIFY(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    QCOMPARE(bytes.contains("INAM"), write);
    QCOMPARE(bytes.contains(u"Ärtist"_s.toUtf8()), write);
  }

  // Add Folder, a dropped folder and a folder on the command line all add
  // every song beneath it by the folder rules: natural order, any case,
  // hidden names skipped.
  void folderAddsEverySongBeneath_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("menu") << u"menu"_s;
    QTest::newRow("popup") << u"popup"_s;
    QTest::newRow("command line") << u"command line"_s;
  }
  void folderAddsEverySongBeneath() {
    QFETCH(QString, route);
    const QString folder = Path(u"Music"_s);
    Song(u"Music/Track 10.MP3"_s);
    Song(u"Music/Track 2.mp3"_s);
    Song(u"Music/.hidden.mp3"_s);
    Song(u"Music/sub/x.mp2"_s);
    QFile notes(Path(u"Music/notes.txt"_s));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    TfrmMain& w = Start(route == u"command line"_s ? QStringList{folder} : QStringList{});
    if (route != u"command line"_s) {
      ui_.folder_answers.push_back(folder);
      (route == u"menu"_s ? w.AddFolder1 : w.AddFolder2)->trigger();
    }
    QTRY_COMPARE(w.SongList->topLevelItemCount(), 3);
    // A subfolder's songs stand where the subfolder sorts.
    QCOMPARE(Column(w.SongList, 0),
             (QStringList{folder + u"/sub/x.mp2"_s, folder + u"/Track 2.mp3"_s,
                          folder + u"/Track 10.MP3"_s}));
    // Measured in the background, then the export may start.
    QTRY_COMPARE(Column(w.SongList, TfrmMain::kFileSize),
                 (QStringList{u"390 kb"_s, u"390 kb"_s, u"390 kb"_s}));
    QTRY_VERIFY(w.DecodeMP3s1->isEnabled());
    QVERIFY(ui_.boxes.empty());
    QCOMPARE(w.PanelText(0), u" 3 Song(s)"_s);
  }

  // Empty songs in `folders` folders of `songs` each, beneath `name`.
  void Tree(const QString& name, int folders, int songs) const {
    for (int f = 0; f < folders; ++f) {
      const QString folder = Path(name + u"/Album "_s + QString::number(f));
      QVERIFY(QDir().mkpath(folder));
      for (int i = 0; i < songs; ++i) {
        QFile song(folder + u'/' + QString::number(i) + u".mp3"_s);
        QVERIFY(song.open(QIODevice::WriteOnly));
      }
    }
  }

  // Stop ends the walks and drops what they found; rows of walks that ended
  // before stay. The command is shown only meanwhile.
  void stopAddingEndsTheWalk() {
    Song(u"First/a.mp3"_s);
    Tree(u"Big"_s, 200, 40);
    TfrmMain& w = Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.AddFolder(Path(u"First"_s));
    QTRY_COMPARE(w.SongList->topLevelItemCount(), 1);
    QTRY_VERIFY(!w.IsAddingFolder());
    w.AddFolder(Path(u"Big"_s));
    QVERIFY(w.StopAdding1->isVisible());
    QVERIFY(!w.DecodeMP3s1->isEnabled());
    w.StopAdding1->click();
    QVERIFY(!w.StopAdding1->isVisible());
    QTRY_COMPARE(w.FolderWalksRunning(), 0);
    RunUntilIdle();
    QCOMPARE(Column(w.SongList, 0), QStringList{Path(u"First/a.mp3"_s)});
    QVERIFY(ui_.boxes.empty());
  }

  // Closing the window while a walk runs ends the walk too.
  void closingEndsTheWalk() {
    Tree(u"Big"_s, 200, 40);
    TfrmMain& w = Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.AddFolder(Path(u"Big"_s));
    QVERIFY(w.close());
    QTRY_COMPARE(w.FolderWalksRunning(), 0);
    QCOMPARE(w.SongList->topLevelItemCount(), 0);
  }

  // Remove acts on every selected row after one question naming how many.
  void removeAsksOnceForAllSelected() {
    TfrmMain& w = Start({Song(u"a.mp3"_s), Song(u"b.mp3"_s), Song(u"c.mp3"_s)});
    w.SongList->topLevelItem(0)->setSelected(true);
    w.SongList->topLevelItem(2)->setSelected(true);
    ui_.box_answers = {BoxButton::kYes};
    w.RemoveFiles1->trigger();
    QCOMPARE(ui_.BoxTexts(),
             QStringList{u"Are you sure you would like to remove these 2 songs?"_s});
    QCOMPARE(Column(w.SongList, 0), QStringList{Path(u"b.mp3"_s)});
    QCOMPARE(w.PanelText(0), u" 1 Song(s)"_s);
  }

  // Ctrl+A selects every row; the Menu key and Shift+F10 open the popup.
  void keysSelectAllAndOpenThePopup() {
    TfrmMain& w = Start({Song(u"a.mp3"_s), Song(u"b.mp3"_s)});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.SongList->setFocus();
    QTest::keyClick(w.SongList, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.SelectedRows().size(), 2);
    RunUntilIdle();
    QVERIFY(w.RemoveFiles1->isEnabled());
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers{}},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
      QTest::keyClick(w.SongList, key, modifiers);
      QTRY_VERIFY(w.PopupMenu1->isVisible());
      w.PopupMenu1->close();
      QTRY_VERIFY(!w.PopupMenu1->isVisible());
    }
  }

  // Closing with a missing song selected asks nothing.
  void exitWithAMissingSongSelectedAsksNothing() {
    TfrmMain& w = Start({Path(u"gone.mp3"_s)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ui_.box_answers = {BoxButton::kIgnore};
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    const std::size_t boxes = ui_.boxes.size();
    w.Exit1->trigger();
    QVERIFY(!w.isVisible());
    QCOMPARE(ui_.boxes.size(), boxes);
  }

  // Deselecting during a scan turns Remove and Play off at once, not when
  // the scan ends.
  void commandStatesFollowTheSelectionDuringAScan() {
    TfrmMain& w = Start({Song(u"a.mp3"_s)});
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    RunUntilIdle();
    QVERIFY(w.RemoveFiles1->isEnabled() && w.Play1->isEnabled());
    QList<bool> during;
    QTimer::singleShot(0, &w, [&] {
      QVERIFY(w.Analyser->IsScanning());
      w.SongList->clearSelection();
      QTimer::singleShot(0, &w, [&] {
        during << w.RemoveFiles1->isEnabled() << w.Play1->isEnabled()
               << w.ToolbarButton977->isEnabled();
      });
    });
    w.AddSong(Song(u"slow.mp3"_s, 1'000'000, 600'000));
    QCOMPARE(during, (QList<bool>{false, false, false}));
  }

  // An address in a playlist gets the invalid-file message as written.
  void addressInAPlaylistIsAnInvalidFile() {
    QFile list(Path(u"list.m3u"_s));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("http://example.com/x.mp3\n");
    list.close();
    TfrmMain& w = Start();
    ui_.open_answers.push_back({list.fileName()});
    w.ImportWinampPlaylist1->trigger();
    QCOMPARE(ui_.BoxTexts(),
             QStringList{u"http://example.com/x.mp3 is an invalid file.  Spinvert only accepts "
                         u"*.mp3, *.mp2, and *.mp1 files."_s});
    QCOMPARE(w.SongList->topLevelItemCount(), 0);
  }

  // The closing box offers Open Folder, which hands the output folder to
  // the desktop; the overall bar showed percent done during the run.
  void exportEndOffersTheOutputFolder() {
    spinvert::testing::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(u"file"_s, &recorder, "Open");
    OneEngine();
    TfrmMain& w = Start({Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"a.mp3"_s, 40),
                         Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"b.mp3"_s, 40)});
    // The bar's percent each time it moved, and the share done as each song ended.
    QList<int> percents;
    connect(w.pbTotal, &QProgressBar::valueChanged, &w,
            [&] { percents << w.pbTotal->text().section(u'%', 0, 0).toInt(); });
    QList<int> settled;
    connect(&w.Exporter(), &spinvert::CollectionExport::CountChanged, &w,
            [&] { settled << static_cast<int>(std::lround(w.Panel3->Done() * 100)); });
    ui_.box_answers = {BoxButton::kOpenFolder};
    Export(w, Path(u"out"_s));
    QDesktopServices::unsetUrlHandler(u"file"_s);
    const spinvert::MessageRequest& box = ui_.boxes.back();
    QCOMPARE(box.buttons, (std::vector<BoxButton>{BoxButton::kOk, BoxButton::kOpenFolder}));
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(Path(u"out"_s))});
    // It never goes back and stands at all at the end; the share done was
    // half when the first song ended. (Positions inside a song come at most
    // every so many milliseconds, so how many a short song gives depends on
    // the machine.)
    const QString seen = QVariant::fromValue(percents).toStringList().join(u' ');
    QVERIFY2(std::ranges::is_sorted(percents), qPrintable(seen));
    QCOMPARE(percents.back(), 100);
    QCOMPARE(settled, (QList<int>{50, 100}));
  }

  // Every control a user can reach has a name for screen readers, and Tab
  // reaches every one of them from the list and comes back.
  void everyControlIsNamedAndReachedByTab() {
    TfrmMain& w = Start({Song(u"a.mp3"_s)});
    w.Panel3->show();
    w.StopAdding1->show();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QSet<QWidget*> focusable;
    for (QWidget* child : w.findChildren<QWidget*>()) {
      if (!child->isVisible() || !child->isEnabled() || child->window() != &w) continue;
      if ((child->focusPolicy() & Qt::TabFocus) == 0 && qobject_cast<QLabel*>(child) == nullptr) {
        continue;
      }
      if (qobject_cast<QLabel*>(child) == nullptr) focusable.insert(child);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child);
      QVERIFY(accessible != nullptr);
      QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(),
               qPrintable(child->objectName() + u" has no accessible name"_s));
    }
    for (QWidget* control : {static_cast<QWidget*>(w.SongList), static_cast<QWidget*>(w.Button1)}) {
      QVERIFY(focusable.contains(control));
    }
    w.SongList->setFocus();
    QSet<QWidget*> reached;
    for (int i = 0; i < 2 * focusable.size() && !reached.contains(QApplication::focusWidget());
         ++i) {
      reached.insert(QApplication::focusWidget());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.SongList));
    QCOMPARE(reached, focusable);
  }

  // Help and the version print and exit without a window; an unknown
  // option is an error with the usage text. None of them needs a display.
  void programOptions_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << u"--help"_s << 0 << u"Usage: spinvert"_s << QString();
    QTest::newRow("version") << u"--version"_s << 0 << u"spinvert " SPINVERT_VERSION ""_s
                             << QString();
    QTest::newRow("unknown") << u"--bogus"_s << 2 << QString() << u"unknown option '--bogus'"_s;
    QTest::newRow("unknown after a Qt option")
        << u"-platform xcb -bogus"_s << 2 << QString() << u"unknown option '-bogus'"_s;
  }
  void programOptions() {
    QFETCH(QString, option);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);  // no display needed at all
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + u"/spinvert"_s, option.split(u' '));
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString stdout_text = QString::fromUtf8(program.readAllStandardOutput());
    const QString stderr_text = QString::fromUtf8(program.readAllStandardError());
    if (out.isEmpty()) {
      QVERIFY(stdout_text.isEmpty());
    } else {
      QVERIFY2(stdout_text.startsWith(out), qPrintable(stdout_text));
    }
    if (!err.isEmpty()) {
      QVERIFY2(stderr_text.contains(err), qPrintable(stderr_text));
      QVERIFY2(stderr_text.contains(u"Usage: spinvert"_s), qPrintable(stderr_text));
    }
  }
};

SPINVERT_GUI_TEST(LibraryTest)
#include "tst_library.moc"
