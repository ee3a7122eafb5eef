// The window's export when things go wrong after the songs were added:
// sources emptied, cut or replaced, the disk filling mid-run, one file in
// the collection many times, and song names no file dialog would offer.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <set>

#include "app/application.h"
#include "app/mainu.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/window_test.h"
#include "ui/settings.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxIcon;
using spinvert::TfrmMain;
using spinvert::testing::FakeUi;
using spinvert::testing::FilesIn;
using spinvert::testing::RunUntilIdle;
using spinvert::testing::WavSamples;
using spinvert::testing::WriteRepeatedFixture;
namespace fs = std::filesystem;

namespace {

bool Truncate(const QString& path, qint64 size) {
  QFile file(path);
  return file.resize(size);
}

}  // namespace

class FaultsTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  QString SongsDir() const { return dir_->filePath(u"songs"_s); }
  QString OutDir() const { return dir_->filePath(u"out"_s); }
  QString Out(const QString& name) const { return OutDir() + u"/"_s + name; }
  QString Song(const QString& fixture, const QString& name, int repeats = 1) const {
    const QString path = SongsDir() + u"/"_s + name;
    if (!WriteRepeatedFixture(fixture, path, repeats)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  TfrmMain& Start(const std::vector<std::string>& songs) {
    TfrmMain::Options options;
    options.songs = songs;
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    RunUntilIdle();
    return *windows_.main;
  }

  // Exports everything into the out folder and waits for the closing box.
  QString ExportAll(TfrmMain& w) {
    RunUntilIdle();
    if (!w.ToolbarButton972->isEnabled()) return u"<decode disabled>"_s;
    ui_.folder_answers.push_back(OutDir());
    w.ToolbarButton972->click();
    if (!QTest::qWaitFor([&] { return !ui_.boxes.empty(); }, 60000)) return u"<no box>"_s;
    RunUntilIdle();
    return ui_.boxes.back().text;
  }

 private slots:
  void initTestCase() { InitTestCase(); }

  void init() {
    QVERIFY(InitTestFunction());
    QVERIFY(QDir().mkpath(OutDir()));
    QVERIFY(QDir().mkpath(SongsDir()));
  }

  void cleanup() {
    CleanupTestFunction();
    // QDir cannot name files whose names are not UTF-8; the standard
    // library removes them by their bytes.
    std::error_code ignored;
    fs::remove_all(dir_->path().toStdString(), ignored);
  }

  // Measured when added, changed before the export: an emptied file and one
  // replaced by text are named in the closing box; a cut one is written as
  // far as it goes and named as cut short; the untouched one is whole.
  void sourcesChangedAfterAdding() {
    const QString whole = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Whole.mp3"_s);
    const QString emptied = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Emptied.mp3"_s);
    const QString cut = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Cut.mp3"_s);
    const QString text = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Text.mp3"_s);
    TfrmMain& w =
        Start({whole.toStdString(), emptied.toStdString(), cut.toStdString(), text.toStdString()});
    QCOMPARE(w.SongList->topLevelItemCount(), 4);
    QVERIFY(Truncate(emptied, 0));
    QVERIFY(Truncate(cut, QFileInfo(cut).size() / 2));
    {
      QFile file(text);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QByteArray(20000, 'x'));
    }

    const QString box = ExportAll(w);
    QVERIFY2(box.contains(u"2 songs could not be exported."_s), qPrintable(box));
    QVERIFY2(box.contains(u"2 of 4 songs written, 1 of them with damage"_s), qPrintable(box));
    const QString details = ui_.boxes.back().details;
    const QString damaged_part = details.section(u"Written with damage or cut short:\n"_s, 1);
    QVERIFY2(details.startsWith(u"Could not be exported:\n"_s), qPrintable(details));
    QVERIFY2(details.contains(emptied) && details.contains(text), qPrintable(details));
    QVERIFY2(damaged_part.contains(cut) && damaged_part.contains(u"ends early"_s),
             qPrintable(details));
    QVERIFY2(!details.contains(whole), qPrintable(details));
    QCOMPARE(ui_.boxes.back().icon, BoxIcon::kWarning);
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"Cut.wav"_s, u"Whole.wav"_s}));
    QCOMPARE(WavSamples(Out(u"Whole.wav"_s), 2), 88200);
    const qint64 cut_samples = WavSamples(Out(u"Cut.wav"_s), 2);
    QVERIFY2(cut_samples > 30000 && cut_samples < 60000, qPrintable(QString::number(cut_samples)));
  }

  // The output folder's record is a named pipe and a link to a file
  // elsewhere in turn: the export neither waits on the pipe (the window
  // stays responsive and ends) nor appends to the file; the closing box
  // names the record in its details.
  void recordThatIsNotAFileIsLeftAlone() {
    const QString song = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Song.mp3"_s);
    const QString victim = dir_->filePath(u"victim.txt"_s);
    {
      QFile file(victim);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("victim\n");
    }
    const QByteArray record = (OutDir() + u"/.spinvert-sources"_s).toLocal8Bit();
    for (const bool fifo : {true, false}) {
      QFile::remove(Out(u"Song.wav"_s));
      ::unlink(record.constData());
      if (fifo) {
        QCOMPARE(::mkfifo(record.constData(), 0644), 0);
      } else {
        QCOMPARE(::symlink(victim.toLocal8Bit().constData(), record.constData()), 0);
      }
      ui_.boxes.clear();
      TfrmMain& w = Start({song.toStdString()});
      const QString box = ExportAll(w);
      QVERIFY2(box.startsWith(u"Completed Decoding Process!"_s), qPrintable(box));
      const QString details = ui_.boxes.back().details;
      QVERIFY2(details.contains(u".spinvert-sources\" is "_s), qPrintable(details));
      QVERIFY(QFileInfo::exists(Out(u"Song.wav"_s)));
      QFile file(victim);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), QByteArray("victim\n"));
    }
  }

  // The output folder is a 512 KB disk and the middle song needs a
  // megabyte: it alone fails, with the system's reason, and leaves nothing.
  void diskFillsDuringTheExport() {
    if (::geteuid() != 0) QSKIP("needs root to mount a small tmpfs as a full disk");
    const QByteArray out = OutDir().toLocal8Bit();
    if (::mount("tmpfs", out.constData(), "tmpfs", 0, "size=512k") != 0) {
      QSKIP("cannot mount a tmpfs here");
    }
    struct Unmount {
      QByteArray path;
      ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{out};
    // One song at a time: two written at once would share the full disk,
    // and which of them fails would depend on timing.
    spinvert::settings::ExportChoices one_engine;
    one_engine.jobs = 1;
    spinvert::settings::SaveExportChoices(one_engine);
    const QString first = Song(u"mpeg1-l3-cbr128-crc.mp3"_s, u"First.mp3"_s);
    const QString big = Song(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"Big.mp3"_s, 3);
    const QString last = Song(u"mpeg1-l3-cbr128-crc.mp3"_s, u"Last.mp3"_s);
    QFile big_file(big);
    QVERIFY(big_file.open(QIODevice::ReadOnly));
    const QByteArray big_bytes = big_file.readAll();
    big_file.close();
    TfrmMain& w = Start({first.toStdString(), big.toStdString(), last.toStdString()});

    const QString box = ExportAll(w);
    QVERIFY2(box.contains(u"one song could not be exported"_s), qPrintable(box));
    QVERIFY2(ui_.boxes.back().details.contains(u"No space left on device"_s),
             qPrintable(ui_.boxes.back().details));
    QCOMPARE(FilesIn(OutDir()), (QStringList{u"First.wav"_s, u"Last.wav"_s}));
    QCOMPARE(WavSamples(Out(u"First.wav"_s), 2), 44100);
    QCOMPARE(WavSamples(Out(u"Last.wav"_s), 2), 44100);
    QVERIFY(big_file.open(QIODevice::ReadOnly));
    QCOMPARE(big_file.readAll(), big_bytes);
  }

  // One path in the collection 60 times: 60 rows, 60 distinct WAV files.
  void sameFileManyTimes() {
    const QString song = Song(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"Song.mp3"_s);
    TfrmMain& w = Start({});
    for (int i = 0; i < 60; ++i) w.AddSong(song);
    QCOMPARE(w.SongList->topLevelItemCount(), 60);
    QCOMPARE(w.PanelText(0), u" 60 Song(s)"_s);

    const QString box = ExportAll(w);
    QCOMPARE(ui_.boxes.back().icon, BoxIcon::kInformation);
    QStringList expected{u"Song.wav"_s};
    for (int i = 2; i <= 60; ++i) expected << u"Song (%1).wav"_s.arg(i);
    expected.sort();
    QCOMPARE(FilesIn(OutDir()), expected);
    QCOMPARE(WavSamples(Out(u"Song (60).wav"_s), 1), 88200);
  }

  // Names with blanks, quotes, a leading dash, a newline, Latin-1 bytes and
  // 255 bytes are added by their exact bytes and exported beside each other.
  void oddNamesAreExported() {
    const std::vector<std::string> names{"  two  spaces .mp3", "it's \"quoted\".mp3",
                                         "-dash.mp3",          "first\nsecond.mp3",
                                         "Caf\xE9 \xFF.mp3",   std::string(251, 'n') + ".mp3"};
    const fs::path songs = SongsDir().toStdString();
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      fs::copy_file(spinvert::testing::FixturePath(u"mpeg1-l3-cbr128-crc.mp3"_s).toStdString(),
                    songs / name);
      paths.push_back((songs / name).string());
    }
    TfrmMain& w = Start(paths);
    QCOMPARE(w.SongList->topLevelItemCount(), static_cast<int>(names.size()));
    for (int i = 0; i < w.SongList->topLevelItemCount(); ++i) {
      QCOMPARE(TfrmMain::SongPath(w.SongList->topLevelItem(i)), paths[static_cast<size_t>(i)]);
      QVERIFY(!w.SongList->topLevelItem(i)->text(2).isEmpty());
    }

    ExportAll(w);
    QCOMPARE(ui_.boxes.back().icon, BoxIcon::kInformation);
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(OutDir().toStdString())) {
      // The record of the sources the WAV files were written from.
      if (entry.path().filename() == ".spinvert-sources") continue;
      written.insert(entry.path().filename().string());
    }
    std::set<std::string> expected;
    for (const std::string& name : names) expected.insert(name.substr(0, name.size() - 4) + ".wav");
    QVERIFY(written == expected);
  }
};

SPINVERT_GUI_TEST(FaultsTest)
#include "tst_faults.moc"
