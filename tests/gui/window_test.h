// What the window tests share: the idle loop, and a base that holds one test
// function's temporary folder, scripted user interface and windows.
//
//   class MyTest : public spinvert::testing::WindowTest<> {
//     Q_OBJECT
//    private slots:
//     void initTestCase() { InitTestCase(); }
//     void init() { QVERIFY(InitTestFunction()); }
//     void cleanup() { CleanupTestFunction(); }
//   };
#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/application.h"
#include "tests/gui/fake_ui.h"
#include "ui/settings.h"

namespace spinvert::testing {

// Runs the event loop until the queue runs empty once (the idle moment), or
// five seconds at most.
inline void RunUntilIdle() {
  QEventLoop loop;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &loop, &QEventLoop::quit);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
}

// The files in `folder`, hidden ones too, but the export's record of the
// sources the WAV files were written from.
inline QStringList FilesIn(const QString& folder) {
  QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  files.removeAll(QStringLiteral(".spinvert-sources"));
  return files;
}

template <class Ui = FakeUi>
class WindowTest : public QObject {
 protected:
  // For initTestCase(): the application set up as the program sets it up.
  // Tests close windows on purpose; that must not end their event loops.
  static void InitTestCase() {
    InitApplication();
    QApplication::setQuitOnLastWindowClosed(false);
  }
  // For init(): a fresh folder and a fresh script. False when the folder
  // cannot be made.
  [[nodiscard]] bool InitTestFunction() {
    dir_ = std::make_unique<QTemporaryDir>();
    ui_ = Ui();
    // The remembered choices start afresh in each test function.
    settings::SetStoreFile(dir_->filePath(QStringLiteral("settings.conf")));
    return dir_->isValid();
  }
  // For cleanup(): the windows go before the folder that holds their songs.
  void CleanupTestFunction() { windows_ = {}; }

  std::unique_ptr<QTemporaryDir> dir_;
  Ui ui_;
  SpinvertWindows windows_;
};

}  // namespace spinvert::testing
