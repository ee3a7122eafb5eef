// The window's export of a library with the real engines: the settings
// shown before it and remembered, rows that fail kept and marked, Retry
// Failed, Decode Selected, the keep-tree layout against the command line's,
// and several engines at once against one.
#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "analysis/song_tag_writer.h"
#include "app/application.h"
#include "app/export_settings.h"
#include "app/mainu.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/window_test.h"
#include "ui/settings.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::ExportSettingsDialog;
using spinvert::TfrmMain;
using spinvert::settings::ExportChoices;
using spinvert::settings::ExportLayout;
using spinvert::testing::RunUntilIdle;
using spinvert::testing::WavSamples;
using spinvert::testing::WriteRepeatedFixture;

namespace {

const QString kMono = u"mpeg1-l3-cbr64-mono-notag.mp3"_s;    // 88,200 samples, mono
const QString kStereo = u"mpeg2-l3-cbr64-stereo-22k.mp3"_s;  // 44,100 samples, stereo

// Every file below `root` but the export's records, as "folder/name", sorted.
QStringList TreeOf(const QString& root) {
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(u"/.spinvert-sources"_s)) continue;
    files << QDir(root).relativeFilePath(path);
  }
  files.sort();
  return files;
}

}  // namespace

class ExportLibraryTest : public spinvert::testing::WindowTest<> {
  Q_OBJECT

 private:
  QString Lib() const { return dir_->filePath(u"lib"_s); }
  QString Out(const QString& name = u"out"_s) const { return dir_->filePath(name); }

  QString Song(const QString& fixture, const QString& relative, int repeats = 1) const {
    const QString path = Lib() + u"/"_s + relative;
    if (!WriteRepeatedFixture(fixture, path, repeats)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  // The window with `inputs` (songs and folders) in its list, every row measured.
  TfrmMain& Start(const QStringList& inputs, int rows) {
    TfrmMain::Options options;
    for (const QString& input : inputs) options.songs.push_back(input.toStdString());
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    TfrmMain& w = *windows_.main;
    // Checked by the caller: the count of rows.
    static_cast<void>(
        QTest::qWaitFor([&] { return w.SongList->topLevelItemCount() == rows; }, 20000));
    static_cast<void>(
        QTest::qWaitFor([&] { return !w.IsAddingFolder() && !w.IsAnalysing(); }, 20000));
    RunUntilIdle();
    return w;
  }

  // The settings dialog answered with `choose` applied to its controls.
  void Answer(std::function<void(ExportSettingsDialog&)> choose) {
    ui_.on_dialog = [choose = std::move(choose)](QDialog& dialog) {
      auto* settings = qobject_cast<ExportSettingsDialog*>(&dialog);
      QVERIFY(settings != nullptr);
      if (choose) choose(*settings);
    };
  }

  // Runs `command` into `out` and waits for the closing box number `box`.
  bool Export(QAction* command, const QString& out, std::size_t box) {
    RunUntilIdle();
    if (!command->isEnabled()) return false;
    ui_.folder_answers.push_back(out);
    command->trigger();
    return QTest::qWaitFor([&] { return ui_.boxes.size() >= box; }, 60000);
  }

  static void Choose(ExportSettingsDialog& d, ExportLayout layout, int jobs) {
    d.layout->button(static_cast<int>(layout))->click();
    d.jobs->setValue(jobs);
  }

 private slots:
  void initTestCase() { InitTestCase(); }
  void init() { QVERIFY(InitTestFunction()); }
  void cleanup() { CleanupTestFunction(); }

  // Songs whose folder cannot be made fail and stay, marked with the
  // reason; the one written leaves. Retry Failed decodes just those again.
  void failedRowsStayMarkedAndRetryFailedRunsThem() {
    const QString one = Song(kMono, u"A/One.mp3"_s);
    const QString two = Song(kStereo, u"A/Two.mp3"_s);
    Song(kMono, u"B/Three.mp3"_s);
    TfrmMain& w = Start({Lib()}, 3);
    QCOMPARE(w.SongList->topLevelItemCount(), 3);
    QVERIFY(!w.RetryFailed1->isEnabled());
    // A file where the folder "A" would go: the folder cannot be made, also
    // for root, whom permissions do not stop.
    QVERIFY(QDir().mkpath(Out()));
    QFile blocker(Out() + u"/A"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Answer([](ExportSettingsDialog& d) { Choose(d, ExportLayout::kKeepTree, 2); });

    QVERIFY(Export(w.DecodeMP3s1, Out(), 1));
    RunUntilIdle();
    const spinvert::MessageRequest& box = ui_.boxes[0];
    QVERIFY2(box.text.startsWith(u"Decoding finished, but 2 songs could not be exported."_s),
             qPrintable(box.text));
    QVERIFY2(box.details.contains(one) && box.details.contains(two), qPrintable(box.details));
    QCOMPARE(w.SongList->topLevelItemCount(), 2);
    QCOMPARE(w.PanelText(0), u" 2 Song(s)"_s);
    for (int i = 0; i < 2; ++i) {
      const QTreeWidgetItem* row = w.SongList->topLevelItem(i);
      QCOMPARE(row->text(0), i == 0 ? one : two);
      QVERIFY(!row->icon(0).isNull());
      QVERIFY2(row->toolTip(0).startsWith(u"Not written: "_s), qPrintable(row->toolTip(0)));
    }
    QCOMPARE(TreeOf(Out()), (QStringList{u"A"_s, u"B/Three.wav"_s}));

    // The way cleared, Retry Failed writes them; the rows leave.
    QVERIFY(QFile::remove(Out() + u"/A"_s));
    RunUntilIdle();
    QVERIFY(w.RetryFailed1->isEnabled());
    QVERIFY(Export(w.RetryFailed1, Out(), 2));
    QCOMPARE(ui_.boxes[1].text, u"Completed Decoding Process!  Thank you for using Spinvert!"_s);
    QCOMPARE(TreeOf(Out()), (QStringList{u"A/One.wav"_s, u"A/Two.wav"_s, u"B/Three.wav"_s}));
    QCOMPARE(WavSamples(Out() + u"/A/Two.wav"_s, 2), 44100);
    QCOMPARE(w.SongList->topLevelItemCount(), 0);
    RunUntilIdle();
    QVERIFY(!w.RetryFailed1->isEnabled());
  }

  // The popup's "Decode Song(s)..." and the menu's "Decode Selected" take
  // the selected rows only; the others stay, untouched.
  void decodeSelectedTakesTheSelectedRowsOnly() {
    for (const char* command : {"DecodeFiles1", "DecodeSelected1"}) {
      const QString out = Out(QString::fromLatin1(command));
      const QString one = Song(kMono, u"One.mp3"_s);
      const QString two = Song(kMono, u"Two.mp3"_s);
      const QString three = Song(kStereo, u"Three.mp3"_s);
      ui_ = {};
      TfrmMain& w = Start({one, two, three}, 3);
      QCOMPARE(w.SongList->topLevelItemCount(), 3);
      w.SongList->topLevelItem(0)->setSelected(true);
      w.SongList->topLevelItem(2)->setSelected(true);
      auto* action = w.findChild<QAction*>(QString::fromLatin1(command));
      QVERIFY(action != nullptr);
      QVERIFY(Export(action, out, 1));
      QCOMPARE(TreeOf(out), (QStringList{u"One.wav"_s, u"Three.wav"_s}));
      QCOMPARE(w.SongList->topLevelItemCount(), 1);
      QCOMPARE(w.SongList->topLevelItem(0)->text(0), two);
      QVERIFY(w.SongList->topLevelItem(0)->icon(0).isNull());
      windows_ = {};
    }
  }

  // Keeping the source folders gives the tree spinvert-cli decode
  // --keep-tree gives for the same folder, names numbered alike.
  void keepTreeGivesTheCommandLinesTree() {
#if defined(__SANITIZE_THREAD__)
    QSKIP(
        "starts spinvert-cli from a threaded process, which ThreadSanitizer refuses "
        "(die_after_fork); the asan-ubsan and dev runs cover it");
#endif
    Song(kMono, u"Album A/01 Intro.mp3"_s);
    Song(kStereo, u"Album A/02 Song.mp3"_s);
    Song(kMono, u"Album B/01 Intro.mp3"_s);
    Song(kStereo, u"Album B/01 intro.mp3"_s);
    Song(kMono, u"Album B/Disc 2/01 Intro.mp3"_s);
    Song(kMono, u"Loose.mp3"_s);
    TfrmMain& w = Start({Lib()}, 6);
    QCOMPARE(w.SongList->topLevelItemCount(), 6);
    Answer([](ExportSettingsDialog& d) { Choose(d, ExportLayout::kKeepTree, 1); });
    QVERIFY(Export(w.DecodeMP3s1, Out(u"window"_s), 1));

    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + u"/spinvert-cli"_s,
              {u"decode"_s, u"-q"_s, u"--keep-tree"_s, u"-o"_s, Out(u"cli"_s), Lib()});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const QStringList tree = TreeOf(Out(u"cli"_s));
    QCOMPARE(tree.size(), 6);
    QVERIFY(tree.contains(u"Album B/Disc 2/01 Intro.wav"_s));
    QCOMPARE(TreeOf(Out(u"window"_s)), tree);
  }

  // Two engines give the names one gives, in list order; the panel shows a
  // line for each running song.
  void parallelGivesTheNamesOfOneJob() {
    if (spinvert::CoreCount() < 2) QSKIP("one core: the export runs one song at a time");
    QStringList songs;
    // Each folder's songs of their own length, so a name given to the
    // wrong song shows in its samples.
    for (int repeats = 1; repeats <= 3; ++repeats) {
      const QString folder = QString(QChar(u'a' + repeats - 1));
      songs << Song(kMono, folder + u"/Song.mp3"_s, repeats)
            << Song(kStereo, folder + u"/Other.mp3"_s, repeats);
    }
    QMap<int, QStringList> trees;
    for (const int jobs : {1, 2}) {
      ui_ = {};
      TfrmMain& w = Start(songs, 6);
      QCOMPARE(w.SongList->topLevelItemCount(), 6);
      Answer([jobs](ExportSettingsDialog& d) { Choose(d, ExportLayout::kOneFolder, jobs); });
      const QString out = Out(u"jobs%1"_s.arg(jobs));
      QVERIFY(Export(w.DecodeMP3s1, out, 1));
      QCOMPARE(w.Panel3->slotLabels.size(), jobs - 1);
      // Each name with the samples of its song: the same song at each count.
      for (const QString& file : TreeOf(out)) {
        trees[jobs] << file + u" "_s +
                           QString::number(
                               WavSamples(out + u"/"_s + file, file.startsWith(u"Song"_s) ? 1 : 2));
      }
      windows_ = {};
    }
    QCOMPARE(trees[1].size(), 6);
    QVERIFY2(trees[1].contains(u"Song (3).wav 270216"_s), qPrintable(trees[1].join(u", "_s)));
    QCOMPARE(trees[2], trees[1]);
  }

  // "Update what changed": a retagged song gets new tags on its WAV (the
  // same file's samples, not a second copy), an unchanged one is skipped.
  void updateRetagsChangedSongsAndSkipsTheRest() {
    const QString one = Song(kMono, u"One.mp3"_s);
    const QString two = Song(kStereo, u"Two.mp3"_s);
    TfrmMain& w = Start({one, two}, 2);
    const auto update = [](ExportSettingsDialog& d) {
      d.existing->setCurrentIndex(static_cast<int>(spinvert::settings::ExistingWavs::kUpdate));
      d.keepRows->setChecked(true);
      d.jobs->setValue(1);
    };
    Answer(update);
    QVERIFY(Export(w.DecodeMP3s1, Out(), 1));
    QCOMPARE(TreeOf(Out()), (QStringList{u"One.wav"_s, u"Two.wav"_s}));
    QFile first(Out(u"out/One.wav"_s));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray before = first.readAll();
    first.close();

    spinvert::SongTagEdit edit;
    edit.title = "Retitled";
    QVERIFY(spinvert::WriteSongTags(one.toStdString(), edit, /*create_id3v2=*/true).ok());
    Answer(update);
    QVERIFY(Export(w.DecodeMP3s1, Out(), 2));
    QCOMPARE(TreeOf(Out()), (QStringList{u"One.wav"_s, u"Two.wav"_s}));
    QVERIFY2(ui_.boxes[1].text.contains(u"1 song skipped"_s), qPrintable(ui_.boxes[1].text));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray after = first.readAll();
    QVERIFY(after.contains("Retitled"));
    QVERIFY(!before.contains("Retitled"));
    // The samples: the first 44 + 88,200 * 2 bytes are the same.
    QCOMPARE(after.left(44 + 88200 * 2).mid(8), before.left(44 + 88200 * 2).mid(8));
  }

  // The settings dialog shows the remembered choices and a live preview of
  // the first three WAV files; confirmed choices are kept for next time.
  void settingsAreRememberedAndPreviewed() {
    const QString one = Song(kMono, u"a/Song.mp3"_s);
    const QString two = Song(kMono, u"b/Song.mp3"_s);
    const QString three = Song(kMono, u"Other.mp3"_s);
    const QString four = Song(kMono, u"Fourth.mp3"_s);
    TfrmMain& w = Start({one, two, three, four}, 4);
    QCOMPARE(w.SongList->topLevelItemCount(), 4);
    QStringList previews;
    Answer([&previews](ExportSettingsDialog& d) {
      previews << d.preview->text();
      // An empty template stands for the tag layout's own with that layout.
      QCOMPARE(d.nameTemplate->placeholderText(), u"the song's own name"_s);
      d.layout->button(static_cast<int>(spinvert::settings::ExportLayout::kFromTags))->click();
      QCOMPARE(d.nameTemplate->placeholderText(),
               QString::fromLatin1(spinvert::kTagLayoutTemplate));
      d.layout->button(static_cast<int>(spinvert::settings::ExportLayout::kOneFolder))->click();
      d.nameTemplate->setText(u"X %FN%"_s);
      previews << d.preview->text();
      d.nameTemplate->clear();
      d.portableNames->setChecked(true);
      d.cd->setChecked(true);
      d.tags->setChecked(false);
      d.existing->setCurrentIndex(
          static_cast<int>(spinvert::settings::ExistingWavs::kSkipUnchanged));
      d.keepRows->setChecked(true);
      d.jobs->setValue(1);
    });
    QVERIFY(Export(w.DecodeMP3s1, Out(), 1));
    QCOMPARE(previews.size(), 2);
    QCOMPARE(previews[0], u"Song.wav\nSong (2).wav\nOther.wav"_s);
    QVERIFY2(previews[1] != previews[0] && previews[1].startsWith(u"X "_s),
             qPrintable(previews[1]));
    // Kept rows, marked written; the tags choice is the menu's too.
    QCOMPARE(w.SongList->topLevelItemCount(), 4);
    QVERIFY2(w.SongList->topLevelItem(0)->toolTip(0).startsWith(u"Written"_s),
             qPrintable(w.SongList->topLevelItem(0)->toolTip(0)));
    QVERIFY(!w.WriteWavTags1->isChecked());

    const ExportChoices kept = spinvert::settings::LoadExportChoices();
    QCOMPARE(kept.output_folder, Out());
    QVERIFY(kept.portable_names && kept.cd && !kept.tags && kept.keep_rows);
    QCOMPARE(kept.existing, spinvert::settings::ExistingWavs::kSkipUnchanged);
    QCOMPARE(kept.jobs, spinvert::CoreCount() == 1 ? 0 : 1);

    // A new window shows them; "skip unchanged" skips all four, which stay.
    windows_ = {};
    ui_ = {};
    TfrmMain& again = Start({one, two, three, four}, 4);
    QCOMPARE(again.SongList->topLevelItemCount(), 4);
    ExportChoices shown;
    Answer([&shown](ExportSettingsDialog& d) { shown = d.Choices(); });
    QVERIFY(Export(again.DecodeMP3s1, Out(), 1));
    QCOMPARE(shown, kept);
    QVERIFY2(ui_.boxes[0].text.contains(u"4 songs skipped"_s), qPrintable(ui_.boxes[0].text));
    QCOMPARE(again.SongList->topLevelItemCount(), 4);
    QVERIFY(again.SongList->topLevelItem(3)->toolTip(0).startsWith(u"Skipped: "_s));

    // Cancelling the dialog exports nothing.
    ui_.dialog_answers = {QDialog::Rejected};
    ui_.folder_answers.push_back(Out(u"never"_s));
    again.DecodeMP3s1->trigger();
    QVERIFY(!again.IsExporting());
    QVERIFY(!QDir(Out(u"never"_s)).exists() || TreeOf(Out(u"never"_s)).isEmpty());
  }
};

SPINVERT_GUI_TEST(ExportLibraryTest)
#include "tst_export_library.moc"
