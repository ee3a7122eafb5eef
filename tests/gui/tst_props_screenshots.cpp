// Not a test: pictures of the song information dialog for the manual.
//   tst_props_screenshots SONG OUTPUT_FOLDER
// shows the dialog for SONG and writes props-standard.png and
// props-information.png (one per page) into OUTPUT_FOLDER. Run it on a real
// display (docs/make-props-screenshots.sh uses Xvfb).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "dialogs/propsu.h"
#include "ui/ui_services.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: tst_props_screenshots SONG OUTPUT_FOLDER\n");
    return 2;
  }
  spinvert::QtUiServices ui;
  spinvert::TfrmProps dialog(ui);
  dialog.SongFileName = spinvert::ToLocal8Bit(arguments[1]);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
  QTest::qWait(300);  // let the style finish its first paint

  const QDir folder(arguments[2]);
  const auto shoot = [&](QWidget* page, const QString& name) {
    dialog.pgTabs->setCurrentWidget(page);
    QTest::qWait(100);
    return dialog.grab().save(folder.filePath(name));
  };
  const bool saved = shoot(dialog.pgStandard, u"props-standard.png"_s) &&
                     shoot(dialog.pgInformation, u"props-information.png"_s);
  return saved ? 0 : 1;
}
