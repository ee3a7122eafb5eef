// The export panel's overall bar: the share done and the time left are
// weighted by the songs' durations, on a clock the test sets.
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <vector>

#include "app/export_panel.h"
#include "tests/gui/gui_test.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::ExportPanel;
using spinvert::audio::SongResult;

class ExportPanelTest : public QObject {
  Q_OBJECT

 private slots:
  // Sixteen three-second songs, then a two-hour one.
  void progressIsWeightedByDuration_data() {
    QTest::addColumn<int>("settled");  // of the short songs
    QTest::addColumn<double>("long_fraction");
    QTest::addColumn<qint64>("elapsed_ms");
    QTest::addColumn<QString>("text");
    // Counting songs alike would say 94% and a second left.
    QTest::newRow("short songs done") << 16 << 0.0 << qint64{3000} << u"0%"_s;
    QTest::newRow("half of them") << 8 << 0.0 << qint64{1500} << u"0%"_s;
    // (48 + 3600) of 7248 seconds in 3603 s: about 3556 s more; at 99%, 72 s.
    QTest::newRow("long song half done")
        << 16 << 0.5 << qint64{3603000} << u"50% \u2013 60 minutes left"_s;
    QTest::newRow("long song nearly done")
        << 16 << 0.99 << qint64{7100000} << u"99% \u2013 2 minutes left"_s;
  }
  void progressIsWeightedByDuration() {
    QFETCH(int, settled);
    QFETCH(double, long_fraction);
    QFETCH(qint64, elapsed_ms);
    QFETCH(QString, text);
    ExportPanel panel;
    qint64 now = 1000000;
    panel.SetClockForTesting([&now] { return now; });
    std::vector<double> seconds(16, 3.0);
    seconds.push_back(7200.0);
    panel.Open();
    panel.Begin(seconds, 2);
    for (int i = 0; i < settled; ++i) {
      panel.ShowSong(i % 2, static_cast<std::size_t>(i), "/out/short.wav");
      panel.SongSettled(static_cast<std::size_t>(i), SongResult::kWritten, u"short.mp3"_s, "");
    }
    now += elapsed_ms;
    panel.ShowSong(1, 16, "/out/long.wav");
    panel.ShowProgress(1, static_cast<unsigned>(long_fraction * 1000), 1000);
    // Shown at the next frame.
    QTRY_COMPARE(panel.pbTotal->format(), text);
    QCOMPARE(panel.slotLabels.size(), 1);
    QCOMPARE(panel.slotLabels[0]->text(), u"Exporting: /out/long.wav (File 17 of 17)"_s);
  }

  // Songs not measured weigh as much as the average measured one; with
  // none measured, all alike.
  void unmeasuredSongsWeighTheAverage_data() {
    QTest::addColumn<std::vector<double>>("seconds");
    QTest::addColumn<int>("settled");
    QTest::addColumn<double>("done");
    QTest::newRow("none measured") << std::vector<double>{0, 0, 0, 0} << 1 << 0.25;
    QTest::newRow("one of two measured") << std::vector<double>{10, 0} << 1 << 0.5;
    QTest::newRow("mixed") << std::vector<double>{30, 10, 0} << 2 << 40.0 / 60.0;
  }
  void unmeasuredSongsWeighTheAverage() {
    QFETCH(std::vector<double>, seconds);
    QFETCH(int, settled);
    QFETCH(double, done);
    ExportPanel panel;
    panel.Open();
    panel.Begin(seconds);
    for (int i = 0; i < settled; ++i) {
      panel.SongSettled(static_cast<std::size_t>(i), SongResult::kFailed, u"x.mp3"_s, "gone");
    }
    QVERIFY2(qAbs(panel.Done() - done) < 1e-9, qPrintable(QString::number(panel.Done())));
  }
};

SPINVERT_GUI_TEST(ExportPanelTest)
#include "tst_export_panel.moc"
