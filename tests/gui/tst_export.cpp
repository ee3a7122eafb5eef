// The export queue of the real window with the real DiskWriter engine:
// songs copied from the fixtures are decoded into a temporary folder, boxes
// and the folder dialog are answered by FakeUi.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/application.h"
#include "app/collection_export.h"
#include "app/mainu.h"
#include "audio/engine.h"
#include "audio/pending_wav_tags.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/window_test.h"
#include "ui/settings.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxButton;
using spinvert::BoxIcon;
using spinvert::TfrmMain;
using spinvert::testing::EngineHold;
using spinvert::testing::FakeUi;
using spinvert::testing::FilesIn;
using spinvert::testing::FixturePath;
using spinvert::testing::RunUntilIdle;
using spinvert::testing::WavSamples;
using spinvert::testing::WriteRepeatedFixture;

namespace {

const QString kCompleted = u"Completed Decoding Process!  Thank you for using Spinvert!"_s;

// FakeUi that also records the folder dialog's requests.
class FolderUi : public FakeUi {
 public:
  struct FolderRequest {
    QString title;
    QString start;
  };
  std::vector<FolderRequest> folder_requests;

  QString GetExistingDirectory(QWidget* parent, const QString& title,
                               const QString& start) override {
    folder_requests.push_back({title, start});
    return FakeUi::GetExistingDirectory(parent, title, start);
  }
};

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class ExportTest : public spinvert::testing::WindowTest<FolderUi> {
  Q_OBJECT

 private:
  // "&Exporting: ..." as it read when each song started decoding.
  QStringList labels_;

  QString SongsDir() const { return dir_->filePath(u"songs"_s); }
  QString OutDir() const { return dir_->filePath(u"out"_s); }
  QString Out(const QString& name) const { return OutDir() + u"/"_s + name; }

  // A copy of a fixture (or of its frames `repeats` times) in the songs folder.
  QString Song(const QString& fixture, const QString& name, int repeats = 1) const {
    const QString path = SongsDir() + u"/"_s + name;
    if (!WriteRepeatedFixture(fixture, path, repeats)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  TfrmMain& Start(const QStringList& songs) {
    TfrmMain::Options options;
    for (const QString& song : songs) options.songs.push_back(song.toStdString());
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    TfrmMain& w = *windows_.main;
    // The label of each song as it starts.
    connect(&w.Exporter(), &spinvert::CollectionExport::SongStarted, &w,
            [this, &w] { labels_ << w.lbCurrentSong->text(); });
    RunUntilIdle();
    return w;
  }

  // Starts an export into the out folder through the toolbar button.
  void Decode(TfrmMain& w) {
    RunUntilIdle();
    QVERIFY(w.ToolbarButton972->isEnabled());
    ui_.folder_answers.push_back(OutDir());
    w.ToolbarButton972->click();
  }

  QString Label(const QString& name, int k, int n) const {
    return u"&Exporting: "_s + Out(name) + u" (File %1 of %2)"_s.arg(k).arg(n);
  }

 private slots:
  void initTestCase() { InitTestCase(); }

  void init() {
    QVERIFY(InitTestFunction());
    // These tests follow the queue on one engine, DiskWriter; the export
    // over several engines has its tests in tst_export_library.cpp.
    spinvert::settings::ExportChoices one_engine;
    one_engine.jobs = 1;
    spinvert::settings::SaveExportChoices(one_engine);
    QVERIFY(QDir().mkpath(OutDir()));
    labels_.clear();
  }

  void cleanup() { CleanupTestFunction(); }

  void fiveSongsGiveFiveCompleteWavFiles() {
    struct Fixture {
      QString file;
      QString name;
      int channels;
      qint64 samples;
    };
    const std::vector<Fixture> fixtures{
        {u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"One.mp3"_s, 2, 88200},
        {u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Two.mp3"_s, 1, 88200},
        {u"mpeg2-l3-cbr64-stereo-22k.mp3"_s, u"Three.mp3"_s, 2, 44100},
        {u"mpeg1-l2-cbr192-stereo-48k.mp2"_s, u"Four.mp2"_s, 2, 72576},
        {u"mpeg1-l1-crafted-stereo-44k.mp1"_s, u"Five.mp1"_s, 2, 44160},
    };
    QStringList songs;
    for (const Fixture& f : fixtures) songs << Song(f.file, f.name);
    TfrmMain& w = Start(songs);
    QCOMPARE(w.SongList->topLevelItemCount(), 5);

    Decode(w);
    QVERIFY(!w.Panel3->isHidden());
    QCOMPARE(ui_.folder_requests.size(), 1u);
    QCOMPARE(ui_.folder_requests[0].title, u"Select an output directory..."_s);
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 30000);
    RunUntilIdle();

    QCOMPARE(ui_.boxes.size(), 1u);
    QCOMPARE(ui_.boxes[0].text, kCompleted);
    QCOMPARE(ui_.boxes[0].icon, BoxIcon::kInformation);
    QVERIFY(w.Panel3->isHidden());
    QCOMPARE(w.SongList->topLevelItemCount(), 0);
    QCOMPARE(w.PanelText(0), u" 0 Song(s)"_s);
    QCOMPARE(w.pbTotal->value(), w.pbTotal->maximum());
    QCOMPARE(labels_, (QStringList{Label(u"One.wav"_s, 1, 5), Label(u"Two.wav"_s, 2, 5),
                                   Label(u"Three.wav"_s, 3, 5), Label(u"Four.wav"_s, 4, 5),
                                   Label(u"Five.wav"_s, 5, 5)}));
    // Only the finished files, each whole and as long as the song (samples
    // per channel as mpg123 decodes the fixture, tests/data/fixtures.tsv).
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"Five.wav"_s, u"Four.wav"_s, u"One.wav"_s,
                                             u"Three.wav"_s, u"Two.wav"_s}));
    for (const Fixture& f : fixtures) {
      const QString wav = Out(f.name.section(u'.', 0, 0) + u".wav"_s);
      QCOMPARE(WavSamples(wav, f.channels), f.samples);
    }
    // Commands come back once the queue is done.
    RunUntilIdle();
    QVERIFY(w.ToolbarButton971->isEnabled());
    QVERIFY(w.ImportWinampPlaylist1->isEnabled());
  }

  void secondExportCountsAgainAndNamesStayApart() {
    const QString first = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"a/Song.mp3"_s);
    const QString second = Song(u"mpeg2-l3-cbr64-stereo-22k.mp3"_s, u"b/Song.mp3"_s);
    TfrmMain& w = Start({first, second});
    Decode(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 30000);
    QCOMPARE(labels_, (QStringList{Label(u"Song.wav"_s, 1, 2), Label(u"Song (2).wav"_s, 2, 2)}));
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"Song (2).wav"_s, u"Song.wav"_s}));
    QCOMPARE(WavSamples(Out(u"Song.wav"_s), 1), 88200);
    QCOMPARE(WavSamples(Out(u"Song (2).wav"_s), 2), 44100);

    // A new export starts its count and its names afresh, and replaces a
    // file of an earlier run; the dialog opens at the folder chosen before.
    labels_.clear();
    w.AddSong(second);
    Decode(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 2u, 30000);
    QCOMPARE(labels_, (QStringList{Label(u"Song.wav"_s, 1, 1)}));
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"Song (2).wav"_s, u"Song.wav"_s}));
    QCOMPARE(WavSamples(Out(u"Song.wav"_s), 2), 44100);
    QCOMPARE(ui_.folder_requests.size(), 2u);
    QCOMPARE(ui_.folder_requests[1].start, OutDir());
  }

  void missingSongIsSkippedAndNamed() {
    const QString one = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"One.mp3"_s);
    const QString gone = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Gone.mp3"_s);
    const QString three = Song(u"mpeg2-l3-cbr64-stereo-22k.mp3"_s, u"Three.mp3"_s);
    TfrmMain& w = Start({one, gone, three});
    QVERIFY(QFile::remove(gone));

    Decode(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 30000);
    RunUntilIdle();
    QCOMPARE(ui_.boxes.size(), 1u);
    const QString text = ui_.boxes[0].text;
    QVERIFY2(text.startsWith(u"Decoding finished, but one song could not be exported.\n\n"
                             u"2 of 3 songs written."_s),
             qPrintable(text));
    // The details name the song once, with the engine's reason.
    const QString details = ui_.boxes[0].details;
    QVERIFY2(details.startsWith(u"Could not be exported:\n"_s), qPrintable(details));
    QCOMPARE(details.count(gone), 1);
    QVERIFY2(details.contains(u"No such file or directory"_s), qPrintable(details));
    QVERIFY(!details.contains(one) && !details.contains(three));
    QCOMPARE(ui_.boxes[0].icon, BoxIcon::kWarning);
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"One.wav"_s, u"Three.wav"_s}));
    // The failed song stays in the list, marked, with the reason as its tip.
    QCOMPARE(w.SongList->topLevelItemCount(), 1);
    const QTreeWidgetItem* failed = w.SongList->topLevelItem(0);
    QCOMPARE(failed->text(0), gone);
    QVERIFY(!failed->icon(0).isNull());
    QVERIFY2(failed->toolTip(0).contains(u"No such file or directory"_s),
             qPrintable(failed->toolTip(0)));
    QCOMPARE(w.pbTotal->value(), w.pbTotal->maximum());
    QVERIFY(w.Panel3->isHidden());
  }

  // A song cut to a sixth is written as far as it goes; the closing box
  // still opens as a success but names it, apart from the whole one.
  void truncatedSongIsReportedAsDamaged() {
    const QString whole = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Whole.mp3"_s);
    const QString cut = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Cut.mp3"_s);
    TfrmMain& w = Start({whole, cut});
    QFile cut_file(cut);
    QVERIFY(cut_file.resize(cut_file.size() / 6));

    Decode(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 30000);
    RunUntilIdle();
    QCOMPARE(ui_.boxes.size(), 1u);
    const spinvert::MessageRequest& box = ui_.boxes[0];
    QCOMPARE(box.text, kCompleted +
                           u"\n\n2 of 2 songs written, 1 of them with damage or cut "
                           u"short.\nThe details name each song and the reason."_s);
    QCOMPARE(box.icon, BoxIcon::kWarning);
    QVERIFY2(box.details.startsWith(u"Written with damage or cut short:\n"_s),
             qPrintable(box.details));
    QCOMPARE(box.details.count(cut), 1);
    QVERIFY2(box.details.contains(u"ends early"_s), qPrintable(box.details));
    QVERIFY(!box.details.contains(whole));
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"Cut.wav"_s, u"Whole.wav"_s}));
    QCOMPARE(WavSamples(Out(u"Whole.wav"_s), 2), 88200);
    const qint64 cut_samples = WavSamples(Out(u"Cut.wav"_s), 2);
    QVERIFY2(cut_samples > 0 && cut_samples < 88200 / 4, qPrintable(QString::number(cut_samples)));
  }

  // Sixty songs gone before the export: the box text stays a few lines and
  // the list, one line per song, goes to the details.
  void manyFailuresGiveAShortBoxWithTheListInItsDetails() {
    QStringList songs;
    for (int i = 1; i <= 60; ++i) {
      songs << Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Gone %1.mp3"_s.arg(i));
    }
    const QString kept = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Kept.mp3"_s);
    TfrmMain& w = Start(songs + QStringList{kept});
    for (const QString& song : songs) QVERIFY(QFile::remove(song));

    Decode(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 60000);
    RunUntilIdle();
    QCOMPARE(ui_.boxes.size(), 1u);
    const spinvert::MessageRequest& box = ui_.boxes[0];
    QCOMPARE(box.text,
             u"Decoding finished, but 60 songs could not be exported.\n\n1 of 61 songs "
             u"written.\nThe details name each song and the reason.\nThey stay in the list, "
             u"marked; Retry Failed decodes them again."_s);
    QCOMPARE(box.icon, BoxIcon::kWarning);
    QStringList lines = box.details.split(u'\n');
    QCOMPARE(lines.takeFirst(), u"Could not be exported:"_s);
    QCOMPARE(lines.size(), songs.size());
    for (int i = 0; i < songs.size(); ++i) {
      QVERIFY2(lines[i].contains(songs[i]) && lines[i].count(songs[i]) == 1, qPrintable(lines[i]));
      QVERIFY2(lines[i].contains(u"No such file or directory"_s), qPrintable(lines[i]));
    }
    QCOMPARE(FilesIn(OutDir()), QStringList{u"Kept.wav"_s});
  }

  // A song's tags are read beside its decode. Closing the window while
  // that read hangs (a cover of hundreds of megabytes takes seconds) does
  // not wait for it, and the song's WAV is not put in place without them.
  void closingDoesNotWaitForASongsTags() {
    // Every tag read waits until released; released also when the test
    // fails, and the gate lives as long as a read that waits on it.
    struct Gate {
      std::mutex mutex;
      std::condition_variable changed;
      bool released = false;
      void Release() {
        {
          std::lock_guard lock(mutex);
          released = true;
        }
        changed.notify_all();
      }
    };
    const auto gate = std::make_shared<Gate>();
    spinvert::audio::SetTagReadHookForTesting([gate] {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->released; });
    });
    const auto open_gate = qScopeGuard([gate] {
      gate->Release();
      spinvert::audio::SetTagReadHookForTesting({});
    });
    TfrmMain& w = Start({Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Cover.mp3"_s)});
    std::atomic<bool> decoded{false};
    connect(
        w.DiskWriterEvents, &spinvert::EngineBridge::Event, w.DiskWriterEvents,
        [&decoded](const spinvert::audio::EngineEvent& event_) {
          if (event_.kind == spinvert::audio::EngineEvent::Kind::kState &&
              event_.state == spinvert::audio::kStateInputEnded) {
            decoded = true;
          }
        },
        Qt::DirectConnection);
    Decode(w);
    QTRY_VERIFY_WITH_TIMEOUT(decoded.load(), 30000);
    windows_.Reset();  // waited for the read before: hung here
    QCOMPARE(spinvert::audio::AbandonedTagReads(), std::size_t{1});
    QVERIFY(FilesIn(OutDir()).isEmpty());
    gate->Release();
    QTRY_COMPARE(spinvert::audio::AbandonedTagReads(), std::size_t{0});
  }

  void cancelLeavesNoPartialFile() {
    // An older file of the same name must survive the cancel.
    QFile older(Out(u"Long.wav"_s));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("older");
    older.close();
    const QString long_song = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Long.mp3"_s, 30);
    const QString next = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Next.mp3"_s);
    TfrmMain& w = Start({long_song, next});
    w.SongList->setCurrentItem(w.SongList->topLevelItem(1));

    EngineHold hold(w.DiskWriterEvents, spinvert::audio::kStatePlaying);
    hold.Arm();
    Decode(w);
    QVERIFY(hold.WaitHeld());
    // The song is being written: a partial file stands beside the older one.
    QCOMPARE(FilesIn(OutDir()).size(), 2);
    QTRY_COMPARE(w.lbCurrentSong->text(), Label(u"Long.wav"_s, 1, 2));

    // The collection is the queue: nothing may change it meanwhile.
    RunUntilIdle();
    for (const QObject* control : std::initializer_list<const QObject*>{
             w.ToolbarButton971, w.AddFiles1, w.ImportWinampPlaylist1, w.ToolbarButton977,
             w.RemoveFiles1, w.ClearCollection1, w.ToolbarButton972, w.DecodeMP3s1, w.DecodeFiles1,
             w.DecodeSelected1, w.RetryFailed1}) {
      QVERIFY2(!control->property("enabled").toBool(), qPrintable(control->objectName()));
    }
    QVERIFY(w.ToolbarButton974->isEnabled());  // playing stays possible

    // No: the export goes on. Yes: it ends at once.
    ui_.box_answers = {BoxButton::kNo, BoxButton::kYes};
    w.Button1->click();
    QVERIFY(!w.Panel3->isHidden());
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    w.Button1->click();
    QCOMPARE(ui_.boxes.size(), 2u);
    QCOMPARE(ui_.boxes[1].text, u"You are about to cancel the exporting to WAV files\rContinue?"_s);
    QCOMPARE(ui_.boxes[1].icon, BoxIcon::kWarning);
    QCOMPARE(ui_.boxes[1].buttons, (std::vector<BoxButton>{BoxButton::kYes, BoxButton::kNo}));
    QVERIFY(w.Panel3->isHidden());
    // The songs not done stay in the list.
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
    QCOMPARE(w.lbCurrentSong->text(), u"&Exporting: [n/a]"_s);
    QCOMPARE(w.pbCurrentSong->value(), 0);
    QCOMPARE(w.pbTotal->value(), 0);
    QCOMPARE(w.pbTotal->maximum(), 100);

    // A new export may start at once, while the engine has not yet taken
    // the Stop: what it still reports of the cancelled song (here an end of
    // input and a finished file) must not end the new export's first song.
    w.SongList->clearSelection();
    w.SongList->setCurrentItem(w.SongList->topLevelItem(1));
    RunUntilIdle();
    ui_.folder_answers.push_back(OutDir());
    w.DecodeSelected1->trigger();
    QTRY_COMPARE(w.lbCurrentSong->text(), Label(u"Next.wav"_s, 1, 1));
    w.DiskWriterEvents->OnNotifyPlayerState(spinvert::audio::kStateInputEnded);
    w.DiskWriterEvents->OnNotifyOutputDone(spinvert::ToLocal8Bit(Out(u"Long.wav"_s)), {});
    w.Exporter().WaitForBatch();
    RunUntilIdle();
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    QCOMPARE(ui_.boxes.size(), 2u);

    hold.Release();
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 3u, 30000);
    QCOMPARE(ui_.boxes[2].text, kCompleted);
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"Long.wav"_s, u"Next.wav"_s}));
    QCOMPARE(Contents(Out(u"Long.wav"_s)), QByteArray("older"));
    QCOMPARE(WavSamples(Out(u"Next.wav"_s), 1), 88200);

    // Reports that arrive when no export runs change nothing.
    QCOMPARE(w.SongList->topLevelItemCount(), 1);  // the long song, not done
    w.AddSong(next);
    w.DiskWriterEvents->OnNotifyPlayerState(spinvert::audio::kStateInputEnded);
    w.DiskWriterEvents->OnNotifyOutputDone(spinvert::ToLocal8Bit(Out(u"Next.wav"_s)), {});
    w.Exporter().WaitForBatch();
    RunUntilIdle();
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    QCOMPARE(ui_.boxes.size(), 3u);
    QVERIFY(w.ToolbarButton971->isEnabled());
    QVERIFY(w.ToolbarButton972->isEnabled());
  }

  // While the queue removes finished rows: a drag is refused (no copy
  // effect, nothing added), the user's selection of another row stays, and
  // a selected row that leaves hands its selection to no one, so Play and
  // the row commands do not turn on by themselves.
  void queueKeepsTheSelectionAndRefusesDrops() {
    const QString fixture = u"mpeg1-l3-cbr64-mono-notag.mp3"_s;
    TfrmMain& w = Start(
        {Song(fixture, u"One.mp3"_s), Song(fixture, u"Two.mp3"_s), Song(fixture, u"Three.mp3"_s)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SongList->setCurrentItem(w.SongList->topLevelItem(2));
    EngineHold hold(w.DiskWriterEvents, spinvert::audio::kStatePlaying);
    hold.Arm();
    Decode(w);
    QVERIFY(hold.WaitHeld());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Song(fixture, u"Dropped.mp3"_s))});
    QWidget* target = w.SongList->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(w.SongList->topLevelItemCount(), 3);

    // One.mp3 leaves; Three.mp3 stays the one selected row. The hold is
    // armed again as the worker reaches a song's end, before the batch
    // starts the next song.
    const QMetaObject::Connection rearm = connect(
        w.DiskWriterEvents, &spinvert::EngineBridge::Event, w.DiskWriterEvents,
        [&hold](const spinvert::audio::EngineEvent& event_) {
          if (event_.kind == spinvert::audio::EngineEvent::Kind::kState &&
              event_.state == spinvert::audio::kStateInputEnded) {
            hold.Arm();
          }
        },
        Qt::DirectConnection);
    hold.Release();
    QTRY_COMPARE(w.SongList->topLevelItemCount(), 2);
    QTRY_VERIFY(hold.WaitHeld(std::chrono::milliseconds(0)));
    QCOMPARE(w.SongList->selectedItems(), QList<QTreeWidgetItem*>{w.SongList->topLevelItem(1)});

    // Two.mp3, now selected, leaves: no row is selected after it.
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    hold.Release();
    QTRY_COMPARE(w.SongList->topLevelItemCount(), 1);
    QTRY_VERIFY(hold.WaitHeld(std::chrono::milliseconds(0)));
    QVERIFY(w.SongList->selectedItems().isEmpty());
    RunUntilIdle();
    QVERIFY(!w.Play1->isEnabled() && !w.ToolbarButton974->isEnabled());
    QVERIFY(!w.SongInformation1->isEnabled());

    disconnect(rearm);
    hold.Release();
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 30000);
    QCOMPARE(ui_.boxes[0].text, kCompleted);
    // With the export over, drops are taken again.
    QDragEnterEvent again(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &again);
    QVERIFY(again.isAccepted());
  }

  void cancelDuringTheQueueStepEndsIt() {
    TfrmMain& w = Start({Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"One.mp3"_s)});
    // The click waits in the event queue; the queue step lets it run.
    ui_.box_answers = {BoxButton::kYes};
    ui_.folder_answers.push_back(OutDir());
    QMetaObject::invokeMethod(w.Button1, &QPushButton::click, Qt::QueuedConnection);
    w.ToolbarButton972->click();
    QCOMPARE(ui_.boxes.size(), 1u);
    QVERIFY(!w.IsExporting());
    QVERIFY(w.Panel3->isHidden());
    QCOMPARE(w.lbCurrentSong->text(), u"&Exporting: [n/a]"_s);
    QCOMPARE(w.SongList->topLevelItemCount(), 1);  // not done: it stays
    RunUntilIdle();
    QVERIFY(labels_.isEmpty());
    QCOMPARE(ui_.boxes.size(), 1u);
  }

  void popupDecodeStartsTheSameExport() {
    TfrmMain& w = Start({Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"One.mp3"_s)});
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    RunUntilIdle();
    QVERIFY(w.DecodeFiles1->isEnabled());
    ui_.folder_answers.push_back(OutDir());
    w.DecodeFiles1->trigger();
    QCOMPARE(ui_.folder_requests.size(), 1u);
    QVERIFY(ui_.open_requests.empty());
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), 1u, 30000);
    QCOMPARE(ui_.boxes[0].text, kCompleted);
    QCOMPARE(FilesIn(OutDir()), QStringList{u"One.wav"_s});
  }

  void folderDialogCancelledChangesNothing() {
    TfrmMain& w = Start({Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"One.mp3"_s)});
    RunUntilIdle();
    w.ToolbarButton972->click();  // no folder answer: the dialog is cancelled
    QCOMPARE(ui_.folder_requests.size(), 1u);
    QVERIFY(w.Panel3->isHidden());
    QVERIFY(!w.IsExporting());
    QCOMPARE(w.SongList->topLevelItemCount(), 1);
    QVERIFY(ui_.boxes.empty());
  }

  void exportIsRefusedWhileASongPlays() {
    const QString song = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Song.mp3"_s);
    TfrmMain& w = Start({song});
    EngineHold hold(w.PlayerEvents, spinvert::audio::kStatePlaying);
    hold.Arm();
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    RunUntilIdle();
    w.ToolbarButton974->click();
    QVERIFY(hold.WaitHeld());
    QTRY_VERIFY(w.IsPlaying);
    RunUntilIdle();

    ui_.folder_answers.push_back(OutDir());
    w.DecodeMP3s1->trigger();
    QCOMPARE(ui_.boxes.size(), 1u);
    QCOMPARE(ui_.boxes[0].text, u"Spinvert cannot play songs and decode them at the same time."_s);
    QCOMPARE(ui_.boxes[0].title, u"Spinvert"_s);
    QVERIFY(ui_.folder_requests.empty());
    QVERIFY(w.Panel3->isHidden());
    QCOMPARE(w.SongList->topLevelItemCount(), 1);
    hold.Release();
  }
};

SPINVERT_GUI_TEST(ExportTest)
#include "tst_export.moc"
