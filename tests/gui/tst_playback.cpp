// Playback in the real window: the flags, the track bar and the time text
// follow the Player's notifications; Play, Pause and Stop through their
// bindings with the real engine on its non-device output; the song
// information command.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <tuple>

#include "app/application.h"
#include "app/mainu.h"
#include "audio/engine.h"
#include "dialogs/propsu.h"
#include "tests/gui/dialog_answer.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/window_test.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxIcon;
using spinvert::TfrmMain;
using spinvert::testing::EngineHold;
using spinvert::testing::FakeUi;
using spinvert::testing::RunUntilIdle;
using spinvert::testing::WriteRepeatedFixture;

namespace {

// A state as the window had taken it: the state and the flags right after.
using Seen = std::tuple<int, bool, bool>;

}  // namespace

class PlaybackTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  QList<Seen> seen_;

  QString Song(const QString& name, int repeats = 1) const {
    const QString path = dir_->filePath(name);
    if (!WriteRepeatedFixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, path, repeats)) {
      qFatal("cannot write %s", qPrintable(path));
    }
    return path;
  }

  TfrmMain& Start(const QStringList& songs = {}) {
    TfrmMain::Options options;
    for (const QString& song : songs) options.songs.push_back(song.toStdString());
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    TfrmMain& w = *windows_.main;
    // Queued after the window's own slot: the flags as that state left them.
    connect(
        w.PlayerEvents, &spinvert::EngineBridge::Event, &w,
        [this, &w](const spinvert::audio::EngineEvent& event_) {
          if (event_.kind != spinvert::audio::EngineEvent::Kind::kState) return;
          const int state = event_.state;
          seen_ << Seen{state, w.IsPlaying, w.IsPaused};
        },
        Qt::QueuedConnection);
    RunUntilIdle();
    return w;
  }

  static void Select(TfrmMain& w, int row) {
    w.SongList->setCurrentItem(w.SongList->topLevelItem(row));
    RunUntilIdle();
  }

 private slots:
  void initTestCase() { InitTestCase(); }

  void init() {
    QVERIFY(InitTestFunction());
    seen_.clear();
  }

  void cleanup() { CleanupTestFunction(); }

  void stateTable_data() {
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("playingAfter");
    QTest::addColumn<bool>("pausedAfter");
    // idle, playing, paused, resumed
    QTest::newRow("stopped from resumed") << true << true << 0 << false << false;
    QTest::newRow("stopped from paused") << false << true << 0 << false << false;
    QTest::newRow("playing from idle") << false << false << 1 << true << false;
    QTest::newRow("playing keeps paused (resumed)") << false << true << 1 << true << true;
    QTest::newRow("paused from playing") << true << false << 2 << false << true;
    QTest::newRow("paused from resumed") << true << true << 2 << false << true;
    QTest::newRow("end of input changes nothing") << true << false << 3 << true << false;
    QTest::newRow("end of input when resumed") << true << true << 3 << true << true;
    QTest::newRow("unknown state changes nothing") << false << true << 7 << false << true;
  }

  void stateTable() {
    QFETCH(bool, playing);
    QFETCH(bool, paused);
    QFETCH(int, state);
    TfrmMain& w = Start();
    w.IsPlaying = playing;
    w.IsPaused = paused;
    w.TrackBar1->setValue(123);
    w.PlayerEvents->OnNotifyPlayerState(state);
    QTRY_COMPARE(seen_.size(), 1);
    QTEST(w.IsPlaying, "playingAfter");
    QTEST(w.IsPaused, "pausedAfter");
    QCOMPARE(w.TrackBar1->value(), 123);  // states never move the bar
  }

  void positionAndTime_data() {
    QTest::addColumn<unsigned>("hours");
    QTest::addColumn<unsigned>("minutes");
    QTest::addColumn<unsigned>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("three minutes seven") << 0u << 3u << 7u << u"Time: 00:03:07"_s;
    QTest::newRow("start") << 0u << 0u << 0u << u"Time: 00:00:00"_s;
    QTest::newRow("two digits each") << 99u << 59u << 59u << u"Time: 99:59:59"_s;
    QTest::newRow("hours above 99 take three digits") << 100u << 0u << 0u << u"Time: 100:00:00"_s;
  }

  void positionAndTime() {
    QFETCH(unsigned, hours);
    QFETCH(unsigned, minutes);
    QFETCH(unsigned, seconds);
    QFETCH(QString, text);
    TfrmMain& w = Start();
    w.PlayerEvents->OnNotifyInputTimecode(hours, minutes, seconds, 99);
    w.PlayerEvents->OnNotifyInputPosition(250, 400);
    QTRY_COMPARE(w.PanelText(2), text);
    QTRY_COMPARE(w.TrackBar1->value(), 250);
  }

  void diskWriterNeverTouchesPlayback() {
    TfrmMain& w = Start();
    w.DiskWriterEvents->OnNotifyPlayerState(spinvert::audio::kStatePlaying);
    w.DiskWriterEvents->OnNotifyInputPosition(300, 400);
    w.DiskWriterEvents->OnNotifyInputTimecode(0, 1, 2, 0);
    // The Player's notification is queued last: once it is seen, so are they.
    w.PlayerEvents->OnNotifyPlayerState(spinvert::audio::kStateInputEnded);
    QTRY_COMPARE(seen_.size(), 1);
    QVERIFY(!w.IsPlaying);
    QVERIFY(!w.IsPaused);
    QCOMPARE(w.TrackBar1->value(), 0);
    QCOMPARE(w.PanelText(2), u"Time: [n/a]"_s);
  }

  // Play, Pause, resume, Stop and a song's natural end with the real engine,
  // each through another of the command's bindings. The engine is held at
  // its playing report, so each command lands while the song plays.
  void flagsThroughPlayPauseResumeStopAndEnd() {
    TfrmMain& w = Start({Song(u"Long.mp3"_s, 20), Song(u"Other.mp3"_s)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    EngineHold hold(w.PlayerEvents, spinvert::audio::kStatePlaying);

    // Play: a double click on the row.
    hold.Arm();
    const QTreeWidgetItem* first = w.SongList->topLevelItem(0);
    // On the file name: the row is wider than the list, which scrolls.
    const QPoint at(20, w.SongList->visualItemRect(first).center().y());
    QTest::mouseClick(w.SongList->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.SongList->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(hold.WaitHeld());
    QTRY_COMPARE(seen_, (QList<Seen>{{1, true, false}}));
    RunUntilIdle();
    QVERIFY(w.Pause1->isEnabled() && w.ToolbarButton975->isEnabled());
    QVERIFY(w.Stop1->isEnabled() && w.ToolbarButton976->isEnabled());

    // Pause: the Tools menu item.
    w.Pause1->trigger();
    hold.Release();
    QTRY_COMPARE(seen_.size(), 2);
    QCOMPARE(seen_.back(), (Seen{2, false, true}));
    // Paused: Play resumes without a selection; Pause and Stop are off.
    w.SongList->clearSelection();
    RunUntilIdle();
    QVERIFY(w.Play1->isEnabled() && w.ToolbarButton974->isEnabled());
    QVERIFY(!w.Pause1->isEnabled() && !w.Stop1->isEnabled());

    // Resume: another row selected, yet Play only resumes (no stop first,
    // so IsPaused stays set).
    Select(w, 1);
    hold.Arm();
    w.Play1->trigger();
    QVERIFY(hold.WaitHeld());
    QTRY_COMPARE(seen_.size(), 3);
    QCOMPARE(seen_.back(), (Seen{1, true, true}));
    RunUntilIdle();

    // Stop: the toolbar button. The bar goes to 0 at once; the time text
    // stays; reports the engine sent before it took the Stop move nothing.
    w.TrackBar1->setValue(200);
    w.SetPanelText(2, u"Time: 00:00:01"_s);
    w.ToolbarButton976->click();
    QCOMPARE(w.TrackBar1->value(), 0);
    w.PlayerEvents->OnNotifyInputPosition(150, 400);  // as if sent before the Stop
    w.PlayerEvents->OnNotifyInputTimecode(0, 0, 9, 0);
    hold.Release();
    QTRY_COMPARE(seen_.size(), 4);
    QCOMPARE(seen_.back(), (Seen{0, false, false}));
    RunUntilIdle();
    QCOMPARE(w.TrackBar1->value(), 0);
    QCOMPARE(w.PanelText(2), u"Time: 00:00:01"_s);
    QVERIFY(!w.Pause1->isEnabled() && !w.Stop1->isEnabled());

    // Natural end: the popup's "&Play" plays the selected song to its end;
    // state 3 changes no flag, state 0 returns to idle.
    seen_.clear();
    w.Play2->trigger();
    QTRY_COMPARE(seen_.size(), 3);
    QCOMPARE(seen_, (QList<Seen>{{1, true, false}, {3, true, false}, {0, false, false}}));
    QCOMPARE(w.TrackBar1->value(), 400);
    QCOMPARE(w.PanelText(2), u"Time: 00:00:02"_s);
    QVERIFY(ui_.boxes.empty());
  }

  // Stop then Play pressed before the engine reports the stop: the paused
  // input is already closed, so Play opens the selected song afresh
  // instead of resuming nothing. The engine is held inside its playing
  // report of the resume while both commands are given.
  void playRightAfterStopOpensTheSongAfresh() {
    TfrmMain& w = Start({Song(u"Long.mp3"_s, 20)});
    Select(w, 0);
    EngineHold hold(w.PlayerEvents, spinvert::audio::kStatePlaying);
    hold.Arm();
    w.Play1->trigger();
    QVERIFY(hold.WaitHeld());
    QTRY_COMPARE(seen_.size(), 1);
    RunUntilIdle();
    w.Pause1->trigger();
    hold.Release();
    QTRY_COMPARE(seen_.size(), 2);
    QCOMPARE(seen_.back(), (Seen{2, false, true}));

    hold.Arm();
    w.Play1->trigger();  // resume
    QVERIFY(hold.WaitHeld());
    QTRY_COMPARE(seen_.size(), 3);
    QCOMPARE(seen_.back(), (Seen{1, true, true}));
    RunUntilIdle();
    w.Stop1->trigger();
    QVERIFY(w.IsPaused);  // the stop is not reported yet
    w.Play1->trigger();
    hold.Release();

    // The stop, then the song playing again from its start; no error box.
    QTRY_VERIFY(seen_.size() >= 5);
    QCOMPARE(seen_.mid(3, 2), (QList<Seen>{{0, false, false}, {1, true, false}}));
    QVERIFY2(ui_.boxes.empty(), qPrintable(ui_.BoxTexts().join(u'|')));
    RunUntilIdle();
    w.Stop1->trigger();
    QTRY_COMPARE(seen_.back(), (Seen{0, false, false}));
  }

  void soundDeviceThatCannotOpenShowsTheEngineError() {
    qputenv("SPINVERT_AUDIO_OUTPUT", "no-such-output");
    TfrmMain& w = Start({Song(u"Song.mp3"_s)});
    Select(w, 0);
    w.ToolbarButton974->click();
    QTRY_COMPARE(seen_.size(), 2);  // 3 and 0: the song never played
    windows_ = {};
    qputenv("SPINVERT_AUDIO_OUTPUT", "dummy");
    QCOMPARE(seen_, (QList<Seen>{{3, false, false}, {0, false, false}}));
    QCOMPARE(ui_.boxes.size(), 1u);
    QCOMPARE(ui_.boxes[0].icon, BoxIcon::kError);
    QVERIFY2(ui_.boxes[0].text.startsWith(u"Cannot open the sound device"_s),
             qPrintable(ui_.boxes[0].text));
  }

  void songInformationShowsTheSelectedSong() {
    const QString song = Song(u"Song.mp3"_s);
    TfrmMain& w = Start({song});
    spinvert::TfrmProps& props = *windows_.props;

    // Without a selection nothing opens.
    w.FileProperties1->trigger();
    w.SongInformation1Click();
    QVERIFY(props.SongFileName.empty());

    Select(w, 0);
    bool shown = false;
    const spinvert::testing::DialogAnswer<QDialog> answer(&props, [&](QDialog*, int) {
      shown = props.isVisible() && props.isModal();
      props.reject();
    });
    w.FileProperties1->trigger();
    QVERIFY(shown);
    QCOMPARE(QString::fromStdString(props.SongFileName), song);
  }
};

SPINVERT_GUI_TEST(PlaybackTest)
#include "tst_playback.moc"
