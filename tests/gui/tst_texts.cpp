// The collection's texts and the error box's full-stop rule.
#include <QLocale>
#include <QTest>

#include "app/collection_text.h"
#include "tests/gui/gui_test.h"
#include "ui/ui_services.h"

using namespace Qt::Literals::StringLiterals;

// Each slot ending in _data fills a table of rows, and Qt Test runs the slot of the same name once
// for each row. QFETCH finds a column by its text name and declared type, so a renamed column must
// change in both slots.
class TextsTest : public QObject {
  Q_OBJECT

 private slots:
  // Minutes run on past the hour without padding, and seconds take two digits: 3725 is 62 * 60 +
  // 5, so "62:05", and 65535 is 1092 * 60 + 15.
  void durationText_data() {
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << u"0:00"_s;
    QTest::newRow("one digit seconds") << 65u << u"1:05"_s;
    QTest::newRow("ten minutes") << 600u << u"10:00"_s;
    QTest::newRow("past an hour, no hours part") << 3725u << u"62:05"_s;
    QTest::newRow("16-bit maximum") << 65535u << u"1092:15"_s;
  }
  void durationText() {
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    QCOMPARE(spinvert::FormatDurationText(seconds), text);
  }

  // Sizes are whole units of 1024 bytes, cut rather than rounded: 5,000,000 / 1024 is 4882.8 and
  // shows 4,882. The WAV figures fit eleven times the bytes: 55,000,000 / 1024 gives 53,710.
  void sizeTexts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("wav");
    QTest::newRow("under a kilobyte") << u"en_US"_s << qint64{1023} << u"0 kb"_s << u"10 kb"_s;
    QTest::newRow("comma groups") << u"en_US"_s << qint64{5'000'000} << u"4,882 kb"_s
                                  << u"53,710 kb"_s;
    // Eleven times 200,000,000 is 2,200,000,000, more than a signed 32-bit integer holds, so the
    // product needs a wider type.
    QTest::newRow("product past 32 bits")
        << u"en_US"_s << qint64{200'000'000} << u"195,312 kb"_s << u"2,148,437 kb"_s;
    QTest::newRow("German groups with dots")
        << u"de_DE"_s << qint64{5'000'000} << u"4.882 kb"_s << u"53.710 kb"_s;
    QTest::newRow("C locale still groups")
        << u"C"_s << qint64{5'000'000} << u"4,882 kb"_s << u"53,710 kb"_s;
  }
  void sizeTexts() {
    QFETCH(QString, locale);
    QFETCH(qint64, bytes);
    QFETCH(QString, size);
    QFETCH(QString, wav);
    const QLocale user(locale);
    QCOMPARE(spinvert::SizeText(bytes, user), size);
    QCOMPARE(spinvert::WavSizeText(bytes, user), u"Approximate WAV File Size: "_s + wav);
  }

  // The text starts with a blank, and the count has no group separator even past 999.
  void songCount() {
    QCOMPARE(spinvert::SongCountText(0), u" 0 Song(s)"_s);
    QCOMPARE(spinvert::SongCountText(1234), u" 1234 Song(s)"_s);
  }

  // The rows follow the last character's code against that of the full stop, 0x2E. A higher one
  // such as "5" (0x35) or "?" (0x3F) gains a stop; an equal or lower one, such as ")" (0x29),
  // leaves the message alone.
  void errorBoxFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << u"Disk full"_s << u"Disk full."_s;
    QTest::newRow("digit") << u"I/O error 5"_s << u"I/O error 5."_s;
    QTest::newRow("full stop kept single") << u"Stopped."_s << u"Stopped."_s;
    QTest::newRow("closing parenthesis sorts before") << u"Failed (x)"_s << u"Failed (x)"_s;
    QTest::newRow("exclamation sorts before") << u"Oops!"_s << u"Oops!"_s;
    QTest::newRow("question mark sorts after") << u"Why?"_s << u"Why?."_s;
    QTest::newRow("empty") << QString() << QString();
  }
  void errorBoxFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(spinvert::ErrorBoxText(message), shown);
  }
};

SPINVERT_GUI_TEST(TextsTest)
#include "tst_texts.moc"
