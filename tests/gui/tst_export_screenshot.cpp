// Not a test: a picture of the main window during an export, for docs/ and
// the README.
//   tst_export_screenshot OUTPUT_PNG WAV_FOLDER SONG...
// adds the songs, starts "&Decode MP3s" into WAV_FOLDER, holds the export
// 40% into the second song and saves the window to OUTPUT_PNG. Run it on a
// real display (docs/make-export-screenshot.sh uses Xvfb).
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

#include "app/application.h"
#include "app/engine_bridge.h"
#include "app/mainu.h"
#include "audio/engine.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The real boxes, but the folder dialog answers with the given folder and
// the export settings are taken as they stand.
class ChosenFolderUi : public spinvert::QtUiServices {
 public:
  explicit ChosenFolderUi(QString folder) : folder_(std::move(folder)) {}
  QString GetExistingDirectory(QWidget*, const QString&, const QString&) override {
    return folder_;
  }
  int ExecDialog(QDialog&) override { return QDialog::Accepted; }

 private:
  QString folder_;
};

// Runs the event loop (so the idle rule sets the commands' states) until
// `done` holds or `timeout` has passed; returns `done`.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(20);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

void RunFor(std::chrono::milliseconds time) {
  RunUntil([] { return false; }, time);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  spinvert::InitApplication();
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() < 5) {
    std::fprintf(stderr, "usage: tst_export_screenshot OUTPUT_PNG WAV_FOLDER SONG SONG...\n");
    return 2;
  }
  // The settings of a temporary file, not the user's: one song at a time,
  // on DiskWriter, which the hold below pauses.
  QTemporaryDir settings_dir;
  spinvert::settings::SetStoreFile(settings_dir.filePath(u"settings.conf"_s));
  spinvert::settings::ExportChoices one_engine;
  one_engine.jobs = 1;
  spinvert::settings::SaveExportChoices(one_engine);
  // Declared before the windows: the engine's thread uses them until the
  // windows are gone.
  std::atomic<int> started{0};
  std::atomic<bool> paused{false};
  ChosenFolderUi ui(arguments[2]);
  spinvert::TfrmMain::Options options;
  for (const QString& song : arguments.mid(3)) options.songs.push_back(spinvert::ToLocal8Bit(song));
  spinvert::SpinvertWindows windows = spinvert::CreateWindows(ui, std::move(options));
  spinvert::TfrmMain& w = *windows.main;

  // An engine that reports every percent, so the hold lands where asked; it
  // pauses itself from its own thread, before the next frame.
  w.DiskWriter = std::make_unique<spinvert::audio::AudioEngine>(w.DiskWriterEvents, 0ms);
  w.DiskWriter->Init();
  spinvert::audio::AudioEngine* engine = w.DiskWriter.get();
  QObject::connect(
      w.DiskWriterEvents, &spinvert::EngineBridge::Event, w.DiskWriterEvents,
      [&](const spinvert::audio::EngineEvent& event_) {
        if (event_.kind != spinvert::audio::EngineEvent::Kind::kState) return;
        const int state = event_.state;
        if (state == spinvert::audio::kStatePlaying) ++started;
      },
      Qt::DirectConnection);
  QObject::connect(
      w.DiskWriterEvents, &spinvert::EngineBridge::Event, w.DiskWriterEvents,
      [&](const spinvert::audio::EngineEvent& event_) {
        if (event_.kind != spinvert::audio::EngineEvent::Kind::kPosition) return;
        const unsigned offset = event_.offset, range = event_.range;
        if (started == 2 && offset * 10 >= range * 4 && !paused.exchange(true)) engine->Pause();
      },
      Qt::DirectConnection);

  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) return 1;
  RunFor(300ms);
  w.ToolbarButton972->click();
  const bool held = RunUntil(
      [&] {
        return paused && w.lbCurrentSong->text().contains(u"(File 2 of "_s) &&
               w.pbCurrentSong->value() * 10 >= w.pbCurrentSong->maximum() * 4;
      },
      30s);
  if (!held) {
    std::fprintf(stderr, "tst_export_screenshot: the export did not reach the second song\n");
    return 1;
  }
  RunFor(300ms);  // let the bars, the list and the commands' states repaint
  return w.grab().save(arguments[1]) ? 0 : 1;
}
