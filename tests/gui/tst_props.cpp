// Drives the song information dialog offscreen over copies of the fixture
// songs: layout and keys, the genre list, what the pages show, what "&Save"
// writes (and keeps), "&Cancel", and saves that fail. Boxes are answered by
// FakeUi.
#include <unistd.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "dialogs/propsu.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/song_files.h"
#include "ui/ui_services.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxIcon;
using spinvert::TfrmProps;
using spinvert::testing::FakeUi;

namespace {

// SPINVERT_SOURCE_DIR must expand to a string literal, because it is joined to the literal beside
// it at compile time. The fixtures are the originals, so tests write to copies made by Copy() or
// Tagged() and never open these paths for saving.
QString Fixture(const QString& name) {
  return QStringLiteral(SPINVERT_SOURCE_DIR "/tests/data/") + name;
}

// A file that cannot be opened reads as empty, the same as an empty file. Two failed reads would
// therefore compare equal, so a test that relies on "unchanged" should know its first read gave
// bytes.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The cut comes first, so the count of zeros to append cannot go negative. "Someone Else" with
// size 30 gives 12 characters and 18 zeros, while a text of 35 gives its first 30 and no zero.
QByteArray Padded(const QByteArray& text, int size) {
  QByteArray field = text.left(size);
  field.append(size - field.size(), '\0');
  return field;
}

// An ID3v1 block: texts are raw bytes, cut or zero-padded to their fields.
QByteArray TagBlock(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                    const QByteArray& year, const QByteArray& comment, quint8 track, quint8 genre) {
  // The fields add up to 3 + 30 + 30 + 30 + 4 + 30 = 127 bytes, and the genre makes 128. Title
  // starts at offset 3, artist at 33, album at 63, year at 93 and comment at 97; the tests below
  // cut saved tags at these offsets.
  QByteArray block = "TAG" + Padded(title, 30) + Padded(artist, 30) + Padded(album, 30) +
                     Padded(year, 4) + Padded(comment, 30);
  // The track replaces the last of the 30 comment bytes. With a comment of at most 28 characters
  // byte 125 stays zero, which is what marks an ID3v1.1 track number.
  block[126] = static_cast<char>(track);
  block.append(static_cast<char>(genre));
  return block;
}

// Texts outside ASCII and a year of four zero bytes.
QByteArray Latin1Block() {
  // The title literal is split after \xfc because a hex escape takes in every hex digit that
  // follows, and the "b" and "e" of "ber" are hex digits.
  return TagBlock(
      "Caf\xe9 \xfc"
      "ber",
      "Bj\xf6rk", "\xa9 \xbd", QByteArray(4, '\0'), "\x80\x9f ok", 1, 8);
}

QByteArray LastTag(const QString& path) {
  return ReadAll(path).right(128);
}

// Runs a command; true when it exits with 0.
bool Run(const QString& program, const QStringList& arguments) {
  // A program that cannot be started, runs longer than ten seconds or crashes counts as a failure
  // too, so callers can skip a test on any false.
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// A mount made by the test (root only), undone when the object goes.
class Mount {
 public:
  // `folder` mounted over itself read-only.
  bool ReadOnlyBind(const QString& folder) {
    // Linux makes a bind mount read-only in two steps: the bind itself, then a remount with "ro".
    // The folder is recorded between them, so if the remount fails the destructor still undoes the
    // bind.
    if (!Run(u"mount"_s, {u"--bind"_s, folder, folder})) return false;
    folder_ = folder;
    return Run(u"mount"_s, {u"-o"_s, u"remount,bind,ro"_s, folder, folder});
  }
  // A tmpfs of `kib` KiB at `folder`.
  bool SmallTmpfs(const QString& folder, int kib) {
    if (!Run(u"mount"_s,
             {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=%1k"_s.arg(kib), u"tmpfs"_s, folder})) {
      return false;
    }
    // Recorded only once the mount exists; after a failure the destructor must not unmount a
    // folder that was never mounted.
    folder_ = folder;
    return true;
  }
  // Runs on every way out of the test, including the early returns of QVERIFY and QSKIP. The mount
  // has to be gone before the next init() replaces the temporary directory, whose removal a
  // read-only or busy mount would block.
  ~Mount() {
    if (!folder_.isEmpty()) Run(u"umount"_s, {folder_});
  }

 private:
  // Empty means nothing to undo. There is room for one mount, so use one object for each.
  QString folder_;
};

// mutagen's reading of `expression` over the song's ID3v2 tag `t`.
QString Mutagen(const QString& song, const QString& expression) {
  // The expression is placed inside str((...)), so several parts separated by commas become a
  // tuple, and calls with side effects can be chained: three calls that return None read back as
  // "(None, None, None)". Output is encoded as UTF-8 explicitly, so it does not depend on the
  // locale. Standard error is appended, so a Python exception shows up in the failed comparison.
  QProcess python;
  python.start(u"/usr/bin/python3"_s,
               {u"-c"_s,
                u"import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1], load_v1=False); "
                u"sys.stdout.buffer.write(str((%1)).encode())"_s.arg(expression),
                song});
  if (!python.waitForFinished(30000)) return u"(python timed out)"_s;
  return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
}

}  // namespace

// Each test, and each data row, gets a new folder, FakeUi and dialog from init(). The usual path
// is Copy() or Tagged() to make a song, Open() to load it into the dialog, edits on the widgets,
// then Save() or a cancel, and last a look at the raw bytes of the file.
class PropsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  // Declared before dialog_, which is built on it and reports its message boxes here, so it is
  // destroyed after the dialog.
  FakeUi ui_;
  std::unique_ptr<TfrmProps> dialog_;

  TfrmProps& D() { return *dialog_; }
  QString Path(const QString& name) const { return dir_->filePath(name); }
  // QFile::copy does not overwrite, so a second copy of one fixture in the same test needs its own
  // name. So does a fixture in a subfolder such as "tags/", since that folder does not exist in
  // dir_. Permissions are copied along with the file; setting them keeps a read-only source tree
  // from making each save fail.
  QString Copy(const QString& fixture, const QString& name = {}) const {
    const QString path = Path(name.isEmpty() ? fixture : name);
    if (!QFile::copy(Fixture(fixture), path)) qFatal("cannot copy %s", qPrintable(fixture));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
  }
  // The untagged fixture with `block` appended.
  QString Tagged(const QByteArray& block, const QString& name = u"tagged.mp3"_s) const {
    // The base song has no tag of its own, so the block given is the only one and, at 128 bytes,
    // sits where LastTag() looks.
    const QString path = Path(name);
    if (!WriteAll(path, ReadAll(Fixture(u"mpeg1-l3-cbr64-mono-notag.mp3"_s)) + block)) {
      qFatal("cannot write %s", qPrintable(path));
    }
    return path;
  }
  // The path must be set before show(): the dialog loads the song while it is being shown, and the
  // tests read the filled boxes straight after this call without waiting.
  void Open(const QString& path) {
    D().SongFileName = path.toStdString();
    D().show();
  }
  // Serves for saves that fail as well, since the dialog closes and lets go of its analyser either
  // way. A failed QVERIFY here leaves only this helper; the calling test is marked as failed but
  // runs on.
  void Save() {
    QVERIFY(D().isVisible());
    QTest::mouseClick(D().btnSave, Qt::LeftButton);
    QVERIFY(!D().isVisible());
    QVERIFY(!D().SongAnalyser);
  }
  void ChooseGenre(const QString& name) {
    const int index = D().cbGenres->findText(name);
    QVERIFY(index >= 0);
    D().cbGenres->setCurrentIndex(index);
  }

 private slots:
  // The tests hide the only window again and again; with Qt's default setting that would ask the
  // application to quit.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Assigned in place, so the boxes of the previous test are dropped while the object the dialog
    // refers to stays at the same address.
    ui_ = FakeUi();
    dialog_ = std::make_unique<TfrmProps>(ui_);
  }

  // The pump handler is static and outlives the dialog. A test may have set one that captures its
  // local variables by reference, so it is cleared here, where it also happens after a failed
  // test.
  void cleanup() {
    dialog_.reset();
    spinvert::TMPEGAudio::SetPumpMessages({});
  }

  void layoutFollowsTheForm() {
    TfrmProps& d = D();
    QCOMPARE(d.windowTitle(), u"File Information"_s);
    QCOMPARE(d.size(), QSize(417, 373));
    QVERIFY(d.isModal());
    QCOMPARE(d.pgTabs->geometry(), QRect(0, 0, 417, 329));
    QCOMPARE(d.pgTabs->count(), 3);
    QCOMPARE(d.pgTabs->tabText(0), u"Standard"_s);
    QCOMPARE(d.pgTabs->tabText(1), u"Information"_s);
    QCOMPARE(d.pgTabs->widget(0), d.pgStandard);
    QCOMPARE(d.pgTabs->widget(1), d.pgInformation);
    QCOMPARE(d.pgTabs->tabText(2), u"Tags"_s);

    const QList<std::pair<QWidget*, QRect>> places = {
        {d.Image1, {16, 16, 32, 32}},      {d.lblFilename, {56, 16, 337, 41}},
        {d.edTitle, {65, 78, 331, 23}},    {d.edArtist, {65, 108, 331, 23}},
        {d.edAlbum, {65, 138, 331, 23}},   {d.edYear, {65, 178, 36, 23}},
        {d.cbGenres, {65, 210, 146, 23}},  {d.edComment, {17, 272, 384, 23}},
        {d.mmInfo, {8, 8, 393, 145}},      {d.btnSave, {248, 341, 75, 25}},
        {d.btnCancel, {328, 341, 75, 25}}, {d.Bevel1, {8, 64, 385, 2}},
        {d.Bevel2, {16, 168, 385, 2}},     {d.Bevel3, {16, 240, 385, 2}},
    };
    for (const auto& [widget, place] : places) {
      QVERIFY2(widget->geometry() == place, qPrintable(widget->objectName()));
    }
    const QList<std::pair<QLabel*, QString>> labels = {
        {d.Label1, u"Title"_s}, {d.Label2, u"Artist"_s}, {d.Label3, u"Album"_s},
        {d.Label4, u"Year"_s},  {d.Label5, u"Genre"_s},  {d.Label6, u"Comment"_s}};
    const int tops[] = {84, 114, 142, 184, 216, 255};
    for (int i = 0; i < labels.size(); ++i) {
      QCOMPARE(labels[i].first->text(), labels[i].second);
      QCOMPARE(labels[i].first->pos(), QPoint(15, tops[i]));
    }
    QVERIFY(d.lblFilename->isReadOnly());
    // The path box can be clicked to select and copy its text but is no stop for the Tab key,
    // which the tab order test below relies on.
    QVERIFY(!(d.lblFilename->focusPolicy() & Qt::TabFocus));
    QVERIFY(d.mmInfo->isReadOnly());
    QVERIFY(!d.cbGenres->isEditable());
    for (QLineEdit* box : {d.edTitle, d.edArtist, d.edAlbum, d.edYear, d.edComment}) {
      QCOMPARE(box->maxLength(), 32767);  // no limit of our own; the tag cuts on saving
    }
    QCOMPARE(d.btnSave->text(), u"&Save"_s);
    QCOMPARE(d.btnCancel->text(), u"&Cancel"_s);
    QVERIFY(d.btnSave->isDefault());
  }

  // Opens on "Standard" with the focus in the title box; Tab walks the
  // boxes in their order.
  void opensOnStandardAndTabsInOrder() {
    const QString song = Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s);
    Open(song);
    QVERIFY(QTest::qWaitForWindowActive(&D()));
    // Leaves the dialog on another page before closing it, so the second Open() shows that the
    // page and the focus are reset at each showing and not just right on a new dialog.
    D().pgTabs->setCurrentWidget(D().pgInformation);
    QTest::mouseClick(D().btnCancel, Qt::LeftButton);
    Open(song);
    QVERIFY(QTest::qWaitForWindowActive(&D()));
    QCOMPARE(D().pgTabs->currentWidget(), D().pgStandard);
    QCOMPARE(QApplication::focusWidget(), D().edTitle);

    QStringList order;
    // Nine steps lead from edTitle to btnCancel. chkId3v2 is among them because this song has only
    // an ID3v1 tag; for a song that has ID3v2 the box is hidden and Tab would pass over it.
    for (int i = 0; i < 9; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order,
             (QStringList{u"edArtist"_s, u"edAlbum"_s, u"edYear"_s, u"edTrack"_s, u"chkId3v2"_s,
                          u"cbGenres"_s, u"edComment"_s, u"btnSave"_s, u"btnCancel"_s}));
  }

  void genreListIsSortedAndCarriesCodes() {
    QComboBox* list = D().cbGenres;
    QCOMPARE(list->count(), 126);
    QList<int> codes;
    for (int i = 0; i < list->count(); ++i) {
      const int code = list->itemData(i).toInt();
      codes << code;
      // The code travels as item data because the position in the sorted list says nothing about
      // it. The strict "less than" below also rules out two entries with the same name, and
      // GenreIndexOf() must lead back from the code to the row.
      QCOMPARE(list->itemText(i).toStdString(), std::string(spinvert::GenreNames.at(code)));
      if (i > 0) QVERIFY(list->itemText(i - 1).compare(list->itemText(i), Qt::CaseInsensitive) < 0);
      QCOMPARE(D().GenreIndexOf(code), i);
    }
    // Sorted, the codes must read 0, 1, 2 up to 125, which proves that each one occurs exactly
    // once.
    std::sort(codes.begin(), codes.end());
    for (int code = 0; code < 126; ++code) QCOMPARE(codes[code], code);
    QCOMPARE(list->itemText(0), u"A capella"_s);
    QVERIFY(list->itemData(list->findText(u"Blues"_s)).toInt() == 0);
    // 126 is the first code past the named ones and 255 the usual "no genre"; both must give -1,
    // which a combo box takes as no entry chosen.
    QCOMPARE(D().GenreIndexOf(126), -1);
    QCOMPARE(D().GenreIndexOf(255), -1);
    // Built once: showing the dialog again does not add entries.
    Open(Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s));
    QTest::mouseClick(D().btnCancel, Qt::LeftButton);
    Open(Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, u"again.mp3"_s));
    QCOMPARE(list->count(), 126);
  }

  void showsTheTagAndPath() {
    const QString song = Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s);
    Open(song);
    QCOMPARE(D().lblFilename->toPlainText(), QDir(song).absolutePath());
    QCOMPARE(D().edTitle->text(), u"Spinvert Test Tone"_s);
    QCOMPARE(D().edArtist->text(), u"Fixture Maker"_s);
    QCOMPARE(D().edAlbum->text(), u"Test Fixtures"_s);
    QCOMPARE(D().edYear->text(), u"2024"_s);
    QCOMPARE(D().edComment->text(), u"lame -b 128 joint stereo"_s);
    QCOMPARE(D().cbGenres->currentText(), u"Rock"_s);
    QVERIFY(D().SongAnalyser);

    // A song without a tag shows the record's stand-ins.
    QTest::mouseClick(D().btnCancel, Qt::LeftButton);
    Open(Copy(u"mpeg1-l3-cbr64-mono-notag.mp3"_s));
    QCOMPARE(D().edTitle->text(), u"Unknown Title"_s);
    QCOMPARE(D().edArtist->text(), u"Unknown Artist"_s);
    QCOMPARE(D().edAlbum->text(), u"[notag]"_s);
    QCOMPARE(D().edYear->text(), u"    "_s);
    QCOMPARE(D().edComment->text(), u"[notag]"_s);
    QCOMPARE(D().cbGenres->currentIndex(), -1);
  }

  // Eight lines, word for word, checked against the fixtures' measured facts.
  void informationLines_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("lines");
    // Takes only the parts that vary and adds the fixed wording. The lengths can be checked by
    // hand for a constant rate: 16508 bytes * 8 / 64000 bits per second is about 2.06, shown as 2,
    // and 17135 * 8 / 128000 is about 1.07, shown as 1.
    const auto lines = [](const char* size, const char* length, const char* mpeg, const char* rate,
                          const char* mode, const char* copyright, const char* original,
                          const char* crc) {
      return QStringList{u"Size: %1 bytes"_s.arg(QLatin1StringView(size)),
                         u"Length: %1 seconds"_s.arg(QLatin1StringView(length)),
                         QLatin1StringView(mpeg),
                         QLatin1StringView(rate),
                         u"Mode : "_s + QLatin1StringView(mode),
                         u"Copyright : "_s + QLatin1StringView(copyright),
                         u"Original : "_s + QLatin1StringView(original),
                         u"Error protected : "_s + QLatin1StringView(crc)};
    };
    QTest::newRow("MPEG-1 layer III, constant rate")
        << u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s
        << lines("33145", "2", "MPEG 1.0 layer 3", "128kbit, 44100hz", "Joint-Stereo", "No", "Yes",
                 "No");
    QTest::newRow("variable rate shows VBR")
        << u"mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3"_s
        << lines("31891", "2", "MPEG 1.0 layer 3", "VBR, 44100hz", "Joint-Stereo", "No", "Yes",
                 "No");
    QTest::newRow("MPEG 2.5 layer III") << u"mpeg25-l3-cbr32-stereo-11k.mp3"_s
                                        << lines("8776", "2", "MPEG 2.5 layer 3", "32kbit, 11025hz",
                                                 "Joint-Stereo", "No", "Yes", "No");
    QTest::newRow("mono with the copyright bit")
        << u"mpeg1-l3-cbr64-mono-notag.mp3"_s
        << lines("16508", "2", "MPEG 1.0 layer 3", "64kbit, 44100hz", "Single-Channel", "Yes",
                 "Yes", "No");
    QTest::newRow("frames with a CRC, not original")
        << u"mpeg1-l3-cbr128-crc.mp3"_s
        << lines("17135", "1", "MPEG 1.0 layer 3", "128kbit, 44100hz", "Joint-Stereo", "No", "No",
                 "Yes");
  }

  void informationLines() {
    QFETCH(QString, fixture);
    QFETCH(QStringList, lines);
    Open(Copy(fixture));
    // Comparing whole lists also checks the number and order of the lines, so an extra or trailing
    // empty line fails.
    QCOMPARE(D().mmInfo->toPlainText().split(u'\n'), lines);
  }

  // The genre list opens as a scrolling list of about 16 entries, not as a
  // column of all 126 taller than the screen; the Information page shows
  // its scroll bar only when the lines do not fit.
  void genreListScrollsAndInformationFitsWithoutScrollBar() {
    Open(Copy(u"mpeg1-l3-cbr64-mono-id3v10.mp3"_s));
    QVERIFY(QTest::qWaitForWindowExposed(&D()));
    QComboBox* genres = D().cbGenres;
    genres->showPopup();
    QAbstractItemView* list = genres->view();
    QTRY_VERIFY(list->isVisible());
    const int row = list->sizeHintForRow(0);
    QVERIFY(row > 0);
    // Integer division counts only rows that fit completely. The range leaves room for styles
    // whose frames or row heights cost a few rows.
    const int rows = list->viewport()->height() / row;
    QVERIFY2(rows >= 12 && rows <= 16, qPrintable(QString::number(rows)));
    QVERIFY(list->verticalScrollBar()->maximum() > 0);
    genres->hidePopup();

    D().pgTabs->setCurrentWidget(D().pgInformation);
    // The text box counts as visible only while its page is the current one, so the page is
    // switched before the scroll bar is looked at.
    QTRY_VERIFY(D().mmInfo->isVisible());
    QCOMPARE(D().mmInfo->toPlainText().split(u'\n').size(), 8);
    QVERIFY(!D().mmInfo->verticalScrollBar()->isVisible());
    // Lines that do not fit can still be scrolled to.
    D().mmInfo->appendPlainText(QString(u"more\n"_s).repeated(20));
    QTRY_VERIFY(D().mmInfo->verticalScrollBar()->maximum() > 0);
  }

  void choosingRockStores17AndReopensOnIt() {
    const QString song = Copy(u"mpeg1-l3-cbr64-mono-id3v10.mp3"_s);
    Open(song);
    QCOMPARE(D().cbGenres->currentText(), u"Other"_s);  // code 12
    ChooseGenre(u"Rock"_s);
    QVERIFY(D().cbGenres->currentIndex() != 17);  // the list is sorted: index is not the code
    Save();
    // The genre is the last byte of the 128-byte tag, at offset 127.
    QCOMPARE(static_cast<quint8>(LastTag(song)[127]), quint8{17});
    // The size is that of the fixture: the old tag is overwritten in place. A second tag appended
    // after it would make 8695 + 128 = 8823 bytes.
    QCOMPARE(QFileInfo(song).size(), 8695);
    Open(song);
    QCOMPARE(D().cbGenres->currentText(), u"Rock"_s);
  }

  // A code the list does not name opens with no entry chosen and, saved
  // without choosing one, stays as it was.
  void unnamedGenreKeepsItsCode_data() {
    QTest::addColumn<int>("code");
    QTest::newRow("255, no genre") << 255;
    QTest::newRow("126, first unnamed") << 126;
    QTest::newRow("191, common extension") << 191;
    QTest::newRow("254") << 254;
  }

  void unnamedGenreKeepsItsCode() {
    QFETCH(int, code);
    const QByteArray block =
        TagBlock("Song", "Band", "Record", "2001", "Note", 3, static_cast<quint8>(code));
    const QString song = Tagged(block);
    const QByteArray before = ReadAll(song);
    Open(song);
    // With no entry chosen the combo box has no code to give, so the save has to take the code
    // from the tag that was read. Comparing the whole file then shows that nothing else moved
    // either.
    QCOMPARE(D().cbGenres->currentIndex(), -1);
    QCOMPARE(D().cbGenres->currentText(), QString());
    Save();
    QCOMPARE(ReadAll(song), before);
  }

  void textsAreCutOnSaving() {
    const QString song = Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s);
    Open(song);
    const QString title = u"A Title Of Thirty-Five Characters!!"_s;
    QCOMPARE(title.size(), 35);
    D().edTitle->setText(title);
    D().edYear->setText(u"19999"_s);
    D().edComment->setText(u"c"_s.repeated(40));
    Save();
    const QByteArray tag = LastTag(song);
    // The first 30 of the 35 characters remain, "A Title Of Thirty-Five Charact". The year "19999"
    // is likewise cut to its first four digits.
    QCOMPARE(tag.mid(3, 30), title.left(30).toLatin1());
    QCOMPARE(tag.mid(93, 4), QByteArray("1999"));
    // An ID3v1.1 comment: 28 characters, a zero, then the track in byte 126.
    QCOMPARE(tag.mid(97, 29), QByteArray(28, 'c') + '\0');
    QCOMPARE(static_cast<quint8>(tag[126]), quint8{7});
    QCOMPARE(QFileInfo(song).size(), 33145);
  }

  // A song with ID3v2 shows what players read and saves into that tag in
  // full: "€" and CJK come back from mutagen, ID3v1 gets "?" for them, and
  // the cover is shown with its type and size.
  void id3v2SongSavesUnicodeIntoItsTag() {
    const QString song = Copy(u"tags/id3v24-utf8.mp3"_s, u"v24.mp3"_s);
    // A real 200x100 PNG as the front cover, so the dialog can draw it.
    const QString png = Path(u"cover.png"_s);
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(png));
    const qint64 png_size = QFileInfo(png).size();
    QCOMPARE(Mutagen(song,
                     u"t.delall('APIC'), t.add(__import__('mutagen.id3').id3.APIC("
                     u"mime='image/png', type=3, desc='', data=open('%1', 'rb').read())), "
                     u"t.save()"_s.arg(png)),
             u"(None, None, None)"_s);
    Open(song);
    QCOMPARE(D().edTitle->text(), u"Ναι 夜曲"_s);
    QCOMPARE(D().edTrack->text(), u"3"_s);
    QVERIFY(!D().chkId3v2->isVisible());
    // The picture is shrunk with its proportions kept: 200 and 100 are both multiplied by 0.3,
    // which gives 60 by 30.
    QCOMPARE(D().imgCover->pixmap().size(), QSize(60, 30));
    QCOMPARE(D().lblCover->text(), u"Front Cover\n%1 bytes"_s.arg(png_size));
    const QString title = u"€ 夜曲 — a title longer than thirty characters"_s;
    D().edTitle->setText(title);
    Save();
    QCOMPARE(Mutagen(song, u"t['TIT2'].text[0] + '|' + str(len(t['APIC:'].data))"_s),
             title + u"|"_s + QString::number(png_size));
    QCOMPARE(ReadAll(song).right(128).mid(3, 30), QByteArray("? ?? ? a title longer than thi"));
  }

  // An ID3v1-only song stays so unless the box asks for ID3v2; then the
  // new tag holds the typed texts, and nothing for placeholders left as shown.
  void createId3v2KeepsPlaceholdersOut() {
    const QString song = Copy(u"mpeg1-l3-cbr64-mono-notag.mp3"_s, u"plain.mp3"_s);
    Open(song);
    QVERIFY(D().chkId3v2->isVisible());
    D().chkId3v2->setChecked(true);
    D().edArtist->setText(u"Bj\u00f6rk €"_s);
    Save();
    QCOMPARE(Mutagen(song, u"t.version[1], t['TPE1'].text[0], 'TALB' in t, 'TIT2' in t"_s),
             u"(4, 'Bj\u00f6rk €', False, False)"_s);
    QCOMPARE(ReadAll(song).right(128),
             TagBlock("Unknown Title", "Bj\xf6rk ?", "[notag]", "    ", "[notag]", 0, 255));
  }

  void untaggedSongGetsTheShownTexts() {
    const QString song = Copy(u"mpeg1-l3-cbr64-mono-notag.mp3"_s);
    const QByteArray before = ReadAll(song);
    Open(song);
    Save();
    const QByteArray after = ReadAll(song);
    // The tag is added behind the audio, so the file grows by exactly one block and the old
    // content stays as its beginning.
    QCOMPARE(after.size(), before.size() + 128);
    QCOMPARE(after.left(before.size()), before);
    QCOMPARE(after.right(128),
             TagBlock("Unknown Title", "Unknown Artist", "[notag]", "    ", "[notag]", 0, 255));
  }

  // What is left as shown goes back to the file byte for byte.
  void uneditedSaveKeepsEveryByte_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("block");  // appended to the untagged song when given
    QTest::newRow("ID3v1.1 tag") << u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s << QByteArray();
    // All 30 comment bytes are in use here, so byte 126 is text and not a track number; writing a
    // track there would destroy the last character.
    QTest::newRow("ID3v1.0 tag, 30-character comment")
        << u"mpeg1-l3-cbr64-mono-id3v10.mp3"_s << QByteArray();
    QTest::newRow("ISO-8859-1 texts, year of four zero bytes") << QString() << Latin1Block();
    // The length is given because a plain string literal would end at its zero byte, leaving a
    // year of just "1".
    QTest::newRow("year with a zero byte inside")
        << QString() << TagBlock("T", "A", "L", QByteArray("1\0\x39\x39", 4), "C", 0, 255);
  }

  void uneditedSaveKeepsEveryByte() {
    QFETCH(QString, fixture);
    QFETCH(QByteArray, block);
    // An empty fixture name selects the row's block, appended to the untagged song.
    const QString song = fixture.isEmpty() ? Tagged(block) : Copy(fixture);
    const QByteArray before = ReadAll(song);
    Open(song);
    Save();
    // The boxes alone cannot restore every tag: a year of four zero bytes, for instance, shows as
    // an empty box. An untouched field therefore has to be written from its original bytes and not
    // from the text on screen.
    QCOMPARE(ReadAll(song).toHex(), before.toHex());
  }

  // Tag bytes are ISO-8859-1: shown as such; typed characters outside it
  // are written as "?".
  void textsAreIso8859_1() {
    const QByteArray block = Latin1Block();
    const QString song = Tagged(block);
    Open(song);
    QCOMPARE(D().edTitle->text(), u"Caf\u00e9 \u00fcber"_s);
    QCOMPARE(D().edArtist->text(), u"Bj\u00f6rk"_s);
    QCOMPARE(D().edAlbum->text(), u"\u00a9 \u00bd"_s);
    QCOMPARE(D().edYear->text(), QString());  // four zero bytes
    // Bytes 0x80 and 0x9F stay the control characters U+0080 and U+009F. This tells ISO-8859-1
    // from Windows-1252, which would show 0x80 as a euro sign.
    QCOMPARE(D().edComment->text(), u"\u0080\u009f ok"_s);

    // The note U+1F3B5 takes two UTF-16 units in a QString but must come out as a single "?", so
    // the expected title has one "?" for each character typed.
    D().edTitle->setText(u"\u20acuro \u03a9 \U0001F3B5 \u00e9"_s);
    D().edYear->setText(u"1999"_s);
    Save();
    const QByteArray tag = LastTag(song);
    QCOMPARE(tag.mid(3, 30), Padded("?uro ? ? \xe9", 30));
    QCOMPARE(tag.mid(93, 4), QByteArray("1999"));
    // The artist was not edited, so its 30 bytes must come back as they were although the title
    // and year beside them changed.
    QCOMPARE(tag.mid(33, 30), block.mid(33, 30));
  }

  void cancelLeavesTheFileAlone_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close box") << 2;
  }

  void cancelLeavesTheFileAlone() {
    QFETCH(int, how);
    const QString song = Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s);
    const QByteArray before = ReadAll(song);
    Open(song);
    QVERIFY(QTest::qWaitForWindowActive(&D()));
    // Every one of these boxes and the genre are changed, so that a write of any of them would
    // show in the file comparison.
    for (QLineEdit* box : {D().edTitle, D().edArtist, D().edAlbum, D().edYear, D().edComment}) {
      box->setText(u"changed"_s);
    }
    ChooseGenre(u"Jazz"_s);
    QSignalSpy finished(&D(), &QDialog::finished);
    if (how == 0) QTest::mouseClick(D().btnCancel, Qt::LeftButton);
    if (how == 1) QTest::keyClick(D().edTitle, Qt::Key_Escape);
    if (how == 2) D().close();
    // Counted as well as read, since a close that went through two paths would emit finished
    // twice.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
    QVERIFY(!D().isVisible());
    QVERIFY(!D().SongAnalyser);
    QCOMPARE(ReadAll(song), before);
    QVERIFY(ui_.boxes.empty());
  }

  void enterSaves() {
    const QString song = Copy(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s);
    Open(song);
    QVERIFY(QTest::qWaitForWindowActive(&D()));
    D().edArtist->setText(u"Someone Else"_s);
    QSignalSpy finished(&D(), &QDialog::finished);
    // The key goes to a text box and not to the button: Return in a QDialog's line edit presses
    // the default button, here "&Save".
    QTest::keyClick(D().edTitle, Qt::Key_Return);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
    QCOMPARE(LastTag(song).mid(33, 30), Padded("Someone Else", 30));
  }

  // A save that cannot happen says so, names the file and the reason, and
  // leaves the file as it was.
  void failedSaveIsReported_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file") << u"read-only"_s << u"File access denied"_s;
    QTest::newRow("file gone") << u"gone"_s << u"File not found"_s;
    QTest::newRow("disk full while writing") << u"full"_s << u"Disk full"_s;
    // An ID3v2 song is written through a copy, which finds no room.
    QTest::newRow("ID3v2 song, disk full") << u"full-id3v2"_s << u"No space left on device"_s;
  }

  void failedSaveIsReported() {
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    // A folder of its own, so that a mount covers only this and the temporary directory around it
    // can still be removed.
    const QString folder = Path(u"songs"_s);
    QVERIFY(QDir().mkpath(folder));
    Mount mount;
    QString song = folder + u"/song.mp3"_s;
    QByteArray before;

    if (failure == u"read-only"_s) {
      // Copied before the folder is mounted read-only, as nothing can be put there afterwards.
      QVERIFY(QFile::copy(Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s), song));
      if (geteuid() == 0) {
        // Root writes through file permissions; a read-only mount stops it.
        if (!mount.ReadOnlyBind(folder)) QSKIP("cannot make a read-only bind mount here");
      } else {
        QVERIFY(QFile::setPermissions(song, QFile::ReadOwner));
      }
    } else if (failure.startsWith(u"full"_s)) {
      if (geteuid() != 0) QSKIP("a full file system needs a tmpfs mount, which needs root");
      if (!mount.SmallTmpfs(folder, 64)) QSKIP("cannot mount a tmpfs here");
      if (failure == u"full"_s) {
        // A song that ends on a page boundary: the tag needs a new page.
        QVERIFY(spinvert::testing::WriteSong(song, 8192));
      } else {
        QVERIFY(QFile::copy(Fixture(u"tags/id3v24-utf8.mp3"_s), song));
      }
      QFile filler(folder + u"/filler"_s);
      QVERIFY(filler.open(QIODevice::WriteOnly));
      const QByteArray page(4096, 'x');
      // The loop body is empty on purpose; the condition does the writing. QFile buffers its
      // writes, so without flush() a page could be accepted although the file system has no room.
      // The filler is closed at the end of the block but stays on disk and keeps the space
      // occupied.
      while (filler.write(page) == page.size() && filler.flush()) {
      }
    } else {
      QVERIFY(QFile::copy(Fixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s), song));
    }
    before = ReadAll(song);
    // Guards the comparison at the end, which would also hold if both reads failed and gave
    // nothing.
    QVERIFY(!before.isEmpty());

    Open(song);
    QVERIFY(D().SongAnalyser && D().SongAnalyser->IsValid());
    // Removed only after the dialog has read the song, so it is the save that meets the missing
    // file and not the opening.
    if (failure == u"gone"_s) QVERIFY(QFile::remove(song));
    D().edTitle->setText(u"Never Written"_s);
    QSignalSpy finished(&D(), &QDialog::finished);
    Save();

    QCOMPARE(ui_.boxes.size(), std::size_t{1});
    const spinvert::MessageRequest& box = ui_.boxes.front();
    QCOMPARE(box.icon, BoxIcon::kError);
    QVERIFY2(box.text.contains(song), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
    if (failure == u"gone"_s) {
      // The save must not create the file anew, which would leave a "song" that holds nothing but
      // a tag.
      QVERIFY(!QFile::exists(song));
    } else {
      QCOMPARE(ReadAll(song), before);
      // A save that goes through a temporary copy has to remove it when it fails; hidden files are
      // listed too, in case the copy's name starts with a dot.
      QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s), QStringList());
    }
  }

  // A close asked for while the analyser scans (its pump runs handlers) waits
  // for the scan; exec() still returns.
  void closeDuringScanWaitsForIt() {
    const QString song = Path(u"late.mp3"_s);
    QVERIFY(spinvert::testing::WriteSong(song, 100'000, 20'000));
    int pumps = 0;
    spinvert::TMPEGAudio::SetPumpMessages([&] {
      // Only the first call clicks Cancel, in the middle of the scan. Later calls just count, and
      // more than one of them proves that the scan went on after the click.
      if (++pumps == 1) QTest::mouseClick(D().btnCancel, Qt::LeftButton);
      return true;
    });
    D().SongFileName = song.toStdString();
    bool hung = false;
    // A way out if the close request gets lost, since exec() would then never return: after five
    // seconds the dialog is hidden, which ends exec(), and the flag fails the test. The dialog is
    // the timer's context, so cleanup() cancels a timer still pending before it can touch the
    // locals captured here.
    QTimer::singleShot(5000, &D(), [&] {
      hung = true;
      D().hide();
    });
    QCOMPARE(D().exec(), int(QDialog::Rejected));
    QVERIFY(!hung);
    QVERIFY(pumps > 1);
    QCOMPARE(D().edTitle->text(), u"Unknown Title"_s);  // filled after the scan
    QVERIFY(!D().SongAnalyser);
  }
};

SPINVERT_GUI_TEST(PropsTest)
#include "tst_props.moc"
