// The song list's rows and columns: rows follow tag edits, the Year, Disc
// and Album Artist columns and what they sort by, hidden columns without a
// gap, and the order songs and folders join in (also when the user clears
// or removes while a folder is still being walked).
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <map>
#include <optional>

#include "analysis/song_tag_writer.h"
#include "analysis/song_tags.h"
#include "app/application.h"
#include "app/mainu.h"
#include "dialogs/multi_song_tags.h"
#include "dialogs/propsu.h"
#include "tests/gui/dialog_answer.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/song_files.h"
#include "tests/gui/window_test.h"
#include "ui/settings.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::BoxButton;
using spinvert::SongTags;
using spinvert::TfrmMain;
using spinvert::testing::DialogAnswer;
using spinvert::testing::FakeUi;
using spinvert::testing::RunUntilIdle;

namespace {

QStringList ColumnTexts(const QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

QStringList Names(const QTreeWidget* list) {
  QStringList names;
  for (const QString& path : ColumnTexts(list, TfrmMain::kFilename)) {
    names << QFileInfo(path).fileName();
  }
  return names;
}

// Tags for a song by its file name, as the window's tag reader gives them.
struct FakeTags {
  const char* album;
  unsigned disc;
  unsigned track;
  const char* year;
  const char* album_artist;
};

SongTags MakeTags(const FakeTags& fake) {
  SongTags tags;
  tags.album.text = fake.album;
  tags.disc.number = fake.disc;
  tags.disc.total = fake.disc != 0 ? 2 : 0;
  tags.track.number = fake.track;
  tags.year.text = fake.year;
  tags.album_artist.text = fake.album_artist;
  return tags;
}

}  // namespace

class SongListTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  QString Path(const QString& name) const { return dir_->filePath(name); }
  QString Song(const QString& name) const {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).path());
    if (!spinvert::testing::WriteSong(path, 40'000)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  TfrmMain& Start(const QStringList& songs = {},
                  std::function<SongTags(const std::string&)> read_tags = {}) {
    TfrmMain::Options options;
    for (const QString& song : songs) options.songs.push_back(song.toStdString());
    options.read_tags = std::move(read_tags);
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    RunUntilIdle();
    return *windows_.main;
  }

 private slots:
  void initTestCase() { InitTestCase(); }
  void init() { QVERIFY(InitTestFunction()); }
  void cleanup() { CleanupTestFunction(); }

  // A save in the song dialog shows in the row at once: the tag columns
  // and what they sort by.
  void rowFollowsATagEdit() {
    const QString song = Path(u"a.mp3"_s);
    QVERIFY(QFile::copy(spinvert::testing::FixturePath(u"tags/id3v24-utf8.mp3"_s), song));
    QFile::setPermissions(song, QFile::ReadOwner | QFile::WriteOwner);
    TfrmMain& w = Start({song});
    QCOMPARE(w.SongList->topLevelItem(0)->text(TfrmMain::kTitle), u"Ναι 夜曲"_s);
    w.SongList->topLevelItem(0)->setSelected(true);
    spinvert::TfrmProps* props = windows_.props.get();
    const DialogAnswer<spinvert::TfrmProps> answer(props, [&](spinvert::TfrmProps* d, int) {
      d->edTitle->setText(u"Nocturne"_s);
      d->edAlbum->setText(u"Second Album"_s);
      d->edYear->setText(u"2011"_s);
      d->edTrack->setText(u"7"_s);
      d->btnSave->click();
    });
    w.SongInformation1Click();
    QVERIFY(!props->isVisible());
    QTreeWidgetItem* row = w.SongList->topLevelItem(0);
    QCOMPARE(row->text(TfrmMain::kTitle), u"Nocturne"_s);
    QCOMPARE(row->text(TfrmMain::kAlbum), u"Second Album"_s);
    QCOMPARE(row->text(TfrmMain::kYear), u"2011"_s);
    QCOMPARE(row->text(TfrmMain::kTrack).section(u'/', 0, 0), u"7"_s);
    QCOMPARE(row->text(TfrmMain::kArtist), u"Ärtist"_s);  // untouched
  }

  // With several rows selected, Song Information edits what they share:
  // shared fields show their value, differing ones read "keep" and stay
  // as they are; the changed fields are written to every song that can be
  // written, the others are reported in one box, and every row refreshes.
  void severalSongsAreEditedAtOnce() {
    QStringList songs;
    for (int i = 1; i <= 3; ++i) {
      const QString song = Path(u"song%1.mp3"_s.arg(i));
      QVERIFY(QFile::copy(spinvert::testing::FixturePath(u"tags/id3v24-utf8.mp3"_s), song));
      QFile::setPermissions(song, QFile::ReadOwner | QFile::WriteOwner);
      spinvert::SongTagEdit edit;
      edit.album = "Same";
      edit.artist = "Artist " + std::to_string(i);
      edit.year = "2001";
      QVERIFY(spinvert::WriteSongTags(song.toStdString(), edit).ok());
      songs << song;
    }
    TfrmMain& w = Start(songs);
    w.SongList->selectAll();
    QStringList shown;
    const DialogAnswer<spinvert::MultiSongTagEditor> answer(
        [&](spinvert::MultiSongTagEditor* d, int attempt) {
          if (attempt == 0) {
            shown = QStringList{d->edAlbum->text(), d->edArtist->text(),
                                d->edArtist->placeholderText(), d->edYear->text()};
            d->edAlbumArtist->setText(u"Various"_s);
            d->edDisc->setText(u"1/2"_s);
            d->cbGenre->setEditText(u"Chillwave"_s);
            d->edYear->setText(u"2002"_s);
            QVERIFY(QFile::remove(songs[2]));  // this one cannot be written
          }
          d->btnSave->click();
        });
    w.SongInformation1Click();
    QCOMPARE(shown, (QStringList{u"Same"_s, QString(), u"keep"_s, u"2001"_s}));
    QCOMPARE(ui_.boxes.size(), std::size_t{1});
    QVERIFY2(ui_.boxes[0].text.contains(u"1 of 3 songs"_s), qPrintable(ui_.boxes[0].text));
    QVERIFY(ui_.boxes[0].details.contains(u"song3.mp3"_s));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kAlbumArtist),
             (QStringList{u"Various"_s, u"Various"_s, {}}));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kDisc), (QStringList{u"1/2"_s, u"1/2"_s, {}}));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kYear), (QStringList{u"2002"_s, u"2002"_s, {}}));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kArtist),
             (QStringList{u"Artist 1"_s, u"Artist 2"_s, {}}));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kAlbum), (QStringList{u"Same"_s, u"Same"_s, {}}));
    const SongTags written = spinvert::ReadSongTags(songs[0].toStdString());
    QCOMPARE(QString::fromStdString(written.genre.text), u"Chillwave"_s);
  }

  // The editor's disc box: a number, a number and its total, or empty to
  // remove; anything else is refused.
  void discBoxIsReadAsNumberAndTotal() {
    const struct {
      const char* text;
      bool ok;
      std::optional<unsigned> disc, total;
    } cases[] = {
        {"2", true, 2, std::nullopt}, {"2/3", true, 2, 3u},  {"", true, 0u, std::nullopt},
        {"0", false, {}, {}},         {"x", false, {}, {}},  {"2/", false, 2u, {}},
        {"1/2/3", false, 1u, {}},     {"-1", false, {}, {}},
    };
    for (const auto& c : cases) {
      spinvert::SongTagEdit edit;
      QVERIFY2(spinvert::SetDisc(c.text, edit) == c.ok, c.text);
      if (c.ok) {
        QVERIFY2(edit.disc == c.disc && edit.disc_total == c.total, c.text);
      }
    }
  }

  // The new columns show the tags; Year and Disc sort by number, Album by
  // album, then disc, then track, untagged rows last.
  void yearDiscAndAlbumArtistColumnsSort_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("album") << int{TfrmMain::kAlbum}
                           << QStringList{u"d"_s, u"c"_s, u"b"_s, u"a"_s, u"e"_s};
    QTest::newRow("album artist") << int{TfrmMain::kAlbumArtist}
                                  << QStringList{u"d"_s, u"c"_s, u"b"_s, u"a"_s, u"e"_s};
    QTest::newRow("year") << int{TfrmMain::kYear}
                          << QStringList{u"c"_s, u"a"_s, u"b"_s, u"d"_s, u"e"_s};
    QTest::newRow("disc") << int{TfrmMain::kDisc}
                          << QStringList{u"b"_s, u"c"_s, u"a"_s, u"d"_s, u"e"_s};
  }
  void yearDiscAndAlbumArtistColumnsSort() {
    QFETCH(int, column);
    QFETCH(QStringList, order);
    const std::map<QString, FakeTags> tags = {
        {u"a"_s, {"Best", 2, 1, "1999", "Zed"}},
        {u"b"_s, {"Best", 1, 10, "2004-05-01", "Zed"}},
        {u"c"_s, {"Best", 1, 2, "85", "Zed"}},
        {u"d"_s, {"Another", 0, 3, "", "Ann"}},
        {u"e"_s, {"", 0, 0, "", ""}},
    };
    QStringList songs;
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}) {
      songs << Song(name + u".mp3"_s);
    }
    TfrmMain& w = Start(songs, [&](const std::string& path) {
      const auto found = tags.find(QFileInfo(QString::fromStdString(path)).baseName());
      return found != tags.end() ? MakeTags(found->second) : SongTags{};
    });
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kYear),
             (QStringList{u"1999"_s, u"2004-05-01"_s, u"85"_s, {}, {}}));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kDisc),
             (QStringList{u"2/2"_s, u"1/2"_s, u"1/2"_s, {}, {}}));
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kAlbumArtist),
             (QStringList{u"Zed"_s, u"Zed"_s, u"Zed"_s, u"Ann"_s, {}}));
    emit w.SongList->header()->sectionClicked(column);
    QStringList names;
    for (const QString& name : Names(w.SongList)) names << QFileInfo(name).baseName();
    QCOMPARE(names, order);
  }

  // Hidden tag columns take no room, also at start-up: the shown sections
  // follow each other without a gap.
  void hiddenColumnsLeaveNoGap_data() {
    QTest::addColumn<QList<int>>("hidden");
    QTest::newRow("album") << QList<int>{TfrmMain::kAlbum};
    QTest::newRow("title and year") << QList<int>{TfrmMain::kTitle, TfrmMain::kYear};
    QTest::newRow("last") << QList<int>{TfrmMain::kAlbumArtist};
    QTest::newRow("all tags") << QList<int>{
        TfrmMain::kTitle, TfrmMain::kArtist, TfrmMain::kAlbum,      TfrmMain::kTrack,
        TfrmMain::kYear,  TfrmMain::kDisc,   TfrmMain::kAlbumArtist};
  }
  void hiddenColumnsLeaveNoGap() {
    QFETCH(QList<int>, hidden);
    spinvert::settings::SetHiddenColumns(hidden);
    TfrmMain& w = Start({Song(u"a.mp3"_s)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    RunUntilIdle();
    const QHeaderView* header = w.SongList->header();
    const auto check = [&] {
      int position = 0;
      for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        const QString name = w.SongList->headerItem()->text(column);
        QCOMPARE(header->isSectionHidden(column), hidden.contains(column));
        if (hidden.contains(column)) {
          QVERIFY2(header->sectionSize(column) == 0, qPrintable(name));
          continue;
        }
        QVERIFY2(header->sectionSize(column) > 0, qPrintable(name));
        QVERIFY2(header->sectionPosition(column) == position, qPrintable(name));
        position += header->sectionSize(column);
      }
      QCOMPARE(header->length(), position);
    };
    check();
    if (QTest::currentTestFailed()) return;
    // Hidden and shown again from the header's popup, the same holds.
    for (const int column : {int{TfrmMain::kDisc}, int{TfrmMain::kTitle}}) {
      QAction* item = w.ColumnsMenu1->findChild<QAction*>(u"ShowColumn%1"_s.arg(column));
      QVERIFY(item != nullptr);
      item->setChecked(!hidden.contains(column));  // trigger() toggles it
      item->trigger();
      if (hidden.contains(column)) {
        hidden.removeAll(column);
      } else {
        hidden << column;
      }
      check();
      if (QTest::currentTestFailed()) return;
    }
  }

  // Songs and folders join in the order given: a folder's songs take the
  // folder's place, on the command line and in a drop.
  void foldersKeepTheirPlaceInTheOrder_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("command line") << u"command line"_s;
    QTest::newRow("drop") << u"drop"_s;
  }
  void foldersKeepTheirPlaceInTheOrder() {
    QFETCH(QString, route);
    Song(u"lib/Alpha/a1.mp3"_s);
    Song(u"lib/Alpha/a2.mp3"_s);
    const QString x = Song(u"lib/Beta/x.mp3"_s);
    Song(u"lib/Long/l1.mp3"_s);
    const QString y = Song(u"y.mp3"_s);
    const QStringList given{Path(u"lib/Alpha"_s), x, Path(u"lib/Long"_s), y};
    TfrmMain& w = Start(route == u"command line"_s ? given : QStringList{});
    if (route == u"drop"_s) w.DropFileTarget1Drop(given);
    QTRY_COMPARE(w.SongList->topLevelItemCount(), 5);
    QTRY_VERIFY(!w.IsAddingFolder());
    RunUntilIdle();
    QCOMPARE(Names(w.SongList),
             (QStringList{u"a1.mp3"_s, u"a2.mp3"_s, u"x.mp3"_s, u"l1.mp3"_s, u"y.mp3"_s}));
  }

  // A playlist's Windows path that names no file here is shown as written,
  // in the row and in the box that says it cannot be opened.
  void missingWindowsPathIsNamedAsWritten() {
    QFile list(Path(u"list.m3u"_s));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("C:\\Music\\nothere.mp3\r\n");
    list.close();
    TfrmMain& w = Start();
    ui_.open_answers = {{list.fileName()}};
    ui_.box_answers = {BoxButton::kIgnore};
    w.ImportWinampPlaylist1Click();
    QCOMPARE(ColumnTexts(w.SongList, TfrmMain::kFilename),
             QStringList{u"C:\\Music\\nothere.mp3"_s});
    QCOMPARE(ui_.BoxTexts(), QStringList{u"Error openning file: C:\\Music\\nothere.mp3"_s});
  }

  // Stop Adding drops the walks but keeps the songs named after them.
  void stopAddingKeepsTheNamedSongs() {
    Song(u"Folder/f.mp3"_s);
    TfrmMain& w = Start();
    w.AddFolder(Path(u"Folder"_s));
    w.AddSong(Song(u"named.mp3"_s));
    QCOMPARE(w.SongList->topLevelItemCount(), 0);  // waits behind the folder
    w.StopAdding1Click();
    QTRY_COMPARE(w.FolderWalksRunning(), 0);
    RunUntilIdle();
    QCOMPARE(Names(w.SongList), QStringList{u"named.mp3"_s});
  }

  // Clear and Remove, once confirmed, stop the walks first: nothing a walk
  // still pending finds joins afterwards.
  void clearAndRemoveStopPendingWalks_data() {
    QTest::addColumn<bool>("clear");
    QTest::newRow("clear") << true;
    QTest::newRow("remove") << false;
  }
  void clearAndRemoveStopPendingWalks() {
    QFETCH(bool, clear);
    Song(u"Folder/f1.mp3"_s);
    Song(u"Folder/f2.mp3"_s);
    TfrmMain& w = Start({Song(u"a.mp3"_s), Song(u"b.mp3"_s)});
    w.AddFolder(Path(u"Folder"_s));
    w.AddSong(Song(u"after.mp3"_s));
    ui_.box_answers = {BoxButton::kYes};
    if (clear) {
      w.ClearCollection1Click();
    } else {
      w.SongList->topLevelItem(0)->setSelected(true);
      w.ToolbarButton977Click();
    }
    QCOMPARE(ui_.boxes.size(), std::size_t{1});
    QTRY_COMPARE(w.FolderWalksRunning(), 0);
    RunUntilIdle();
    RunUntilIdle();
    QVERIFY(!w.IsAddingFolder());
    QCOMPARE(Names(w.SongList), clear ? QStringList{} : (QStringList{u"b.mp3"_s, u"after.mp3"_s}));
    QCOMPARE(w.PanelText(0), clear ? u" 0 Song(s)"_s : u" 2 Song(s)"_s);
  }
};

SPINVERT_GUI_TEST(SongListTest)
#include "tst_song_list.moc"
