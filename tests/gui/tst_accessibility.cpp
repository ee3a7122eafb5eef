// Names for screen readers in every window and dialog of the program: each
// control the keyboard can reach has a name, and captions are read without
// their mnemonic marks.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "app/aboutu.h"
#include "app/application.h"
#include "app/export_panel.h"
#include "app/help_window.h"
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
#include "ui/ui_services.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::testing::DialogAnswer;
using spinvert::testing::FakeUi;
using spinvert::testing::RunUntilIdle;

namespace {

QString NameOf(QObject* object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
  return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

// The caption a screen reader reads a control by: the label it is labelled
// by (its buddy). On Linux a combo box's name is its value, and readers
// name it by this relation.
QString LabelOf(QObject* object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
  if (accessible == nullptr) return {};
  for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
    if (const QString text = label->text(QAccessible::Name).trimmed(); !text.isEmpty()) return text;
  }
  return {};
}

// The controls of `window` a user can reach (shown, enabled, taking focus)
// that a screen reader would read without a name, by class and object name.
QStringList UnnamedControls(QWidget* window) {
  QStringList unnamed;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (!child->isVisible() || !child->isEnabled() || child->focusPolicy() == Qt::NoFocus) {
      continue;
    }
    if (child->focusProxy() != nullptr) continue;  // its proxy is the control
    if (NameOf(child).trimmed().isEmpty() && LabelOf(child).isEmpty()) {
      unnamed << QString::fromLatin1(child->metaObject()->className()) + u' ' + child->objectName();
    }
  }
  return unnamed;
}

}  // namespace

class AccessibilityTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  QString Path(const QString& name) const { return dir_->filePath(name); }
  spinvert::TfrmMain& Start(const QStringList& songs = {}) {
    spinvert::TfrmMain::Options options;
    for (const QString& song : songs) options.songs.push_back(song.toStdString());
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    RunUntilIdle();
    return *windows_.main;
  }
  // Shows `window` modelessly, checks it and hides it again.
  static void CheckShown(QWidget* window) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    RunUntilIdle();
    const QStringList unnamed = UnnamedControls(window);
    window->hide();
    QVERIFY2(unnamed.isEmpty(),
             qPrintable(window->windowTitle() + u": "_s + unnamed.join(u", "_s)));
  }

 private slots:
  void initTestCase() { InitTestCase(); }
  void init() { QVERIFY(InitTestFunction()); }
  void cleanup() { CleanupTestFunction(); }

  // The windows and dialogs the program builds itself, each page of each.
  void everyDialogNamesItsControls() {
    const QString song = Path(u"a.mp3"_s);
    QVERIFY(QFile::copy(spinvert::testing::FixturePath(u"tags/id3v24-utf8.mp3"_s), song));
    spinvert::TfrmMain& w = Start({song});
    w.Panel3->show();
    CheckShown(&w);
    CheckShown(windows_.about.get());

    spinvert::settings::SetHelpFile(QStringLiteral(SPINVERT_SOURCE_DIR "/docs/help/index.html"));
    spinvert::THelpWindow help;
    QVERIFY(help.ShowTopic(spinvert::settings::HelpFile(), spinvert::settings::HelpTopic()));
    CheckShown(&help);

    spinvert::TfrmProps& props = *windows_.props;
    props.SongFileName = song.toStdString();
    for (int page = 0; page < 3; ++page) {
      props.show();
      props.pgTabs->setCurrentIndex(page);
      CheckShown(&props);
    }

    spinvert::MultiSongTagEditor several(ui_, &w);
    several.SetSongs({song.toStdString(), song.toStdString()});
    CheckShown(&several);
  }

  // The song dialog's boxes are named by their captions, the genre box
  // too (not by the genre it shows), and labelled by them.
  void songDialogBoxesReadTheirCaptions() {
    spinvert::TfrmProps props(ui_);
    const QString song = Path(u"a.mp3"_s);
    QVERIFY(QFile::copy(spinvert::testing::FixturePath(u"tags/id3v24-utf8.mp3"_s), song));
    props.SongFileName = song.toStdString();
    props.show();
    QVERIFY(QTest::qWaitForWindowExposed(&props));
    props.cbGenres->setCurrentIndex(3);
    const QList<std::pair<QWidget*, QString>> boxes = {
        {props.edTitle, u"Title"_s},    {props.edArtist, u"Artist"_s}, {props.edAlbum, u"Album"_s},
        {props.edYear, u"Year"_s},      {props.edTrack, u"Track"_s},   {props.cbGenres, u"Genre"_s},
        {props.edComment, u"Comment"_s}};
    for (const auto& [box, name] : boxes) {
      QCOMPARE(box->accessibleName(), name);
      QCOMPARE(LabelOf(box), name);
      if (box != props.cbGenres) QCOMPARE(NameOf(box), name);
    }
    props.reject();
  }

  // The boxes the program shows through its own services (the export's
  // closing box with its details among them) and the folder dialog the
  // export asks with.
  void realBoxesNameTheirControls() {
    spinvert::QtUiServices ui;
    QStringList unnamed;
    const DialogAnswer<QMessageBox> box([&](QMessageBox* shown, int attempt) {
      if (attempt == 0) unnamed = UnnamedControls(shown);
      shown->reject();
    });
    spinvert::MessageDlg(ui, nullptr, u"2 songs written."_s, spinvert::DialogType::kInformation,
                         spinvert::DialogButtons::kOk, u"a.mp3: damaged"_s);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));

    const DialogAnswer<QFileDialog> folder([&](QFileDialog* shown, int attempt) {
      if (attempt == 0) unnamed = UnnamedControls(shown);
      shown->reject();
    });
    (void)ui.GetExistingDirectory(nullptr, u"Choose a folder"_s, Path({}));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
  }

  // Progress captions are read without their mnemonic mark, and a song's
  // "&" is read as one.
  void progressCaptionsReadWithoutMarks() {
    spinvert::TfrmMain& w = Start();
    w.Panel3->show();
    w.Panel3->Begin(std::vector<double>{1.0}, 1);
    w.Panel3->ShowSong(0, 0, "/music/Simon & Garfunkel.wav");
    QVERIFY2(NameOf(w.lbCurrentSong).startsWith(u"Exporting: /music/Simon & Garfunkel.wav"_s),
             qPrintable(NameOf(w.lbCurrentSong)));
    QCOMPARE(NameOf(w.lbTotal), u"Total Progress:"_s);
    QCOMPARE(spinvert::WithoutMnemonics(u"&Save && Close&"_s), u"Save & Close&"_s);
  }
};

SPINVERT_GUI_TEST(AccessibilityTest)
#include "tst_accessibility.moc"
