// Times the window's export of the songs named on its command line (not a
// test; benchmarks/window-vs-cli.sh runs it beside `spinvert-cli decode`).
// The window runs offscreen with the songs in its list, as after a start
// with them as arguments; the output-folder dialog is answered with OUT_DIR,
// the export settings are confirmed as they stand (one folder, JOBS songs at
// once, default the core count) and the closing box is answered with OK.
// The engines write real WAV files. The settings are kept in a temporary
// file, never the user's.
//
//   build-release/bin/gui_export_time [-j JOBS] OUT_DIR SONG...
//
// Prints one line, "export_seconds S process_seconds P written N": S from
// the click on Export to the closing box, P from the start of main (Qt,
// the window and the analysis of the songs included), N the WAV files in
// OUT_DIR. Exits 1 unless the box says the export completed and every song
// has its WAV file.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/mainu.h"
#include "tests/gui/fake_ui.h"
#include "ui/settings.h"

int main(int argc, char** argv) {
  QElapsedTimer process_timer;
  process_timer.start();
  int first = 1;
  int jobs = 0;
  if (argc > 2 && std::string(argv[1]) == "-j") {
    jobs = std::atoi(argv[2]);
    first = 3;
  }
  if (argc < first + 2 || (first == 3 && jobs < 1)) {
    std::fprintf(stderr, "usage: %s [-j JOBS] OUT_DIR SONG...\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string out_dir = argv[first];
  std::vector<std::string> songs(argv + first + 1, argv + argc);
  const auto song_count = static_cast<int>(songs.size());

  QApplication application(argc, argv);
  spinvert::InitApplication();
  QApplication::setQuitOnLastWindowClosed(false);
  QTemporaryDir settings_dir;
  spinvert::settings::SetStoreFile(settings_dir.filePath(QStringLiteral("settings.conf")));
  spinvert::settings::ExportChoices choices;
  choices.jobs = jobs;
  spinvert::settings::SaveExportChoices(choices);

  spinvert::testing::FakeUi ui;
  spinvert::TfrmMain::Options options;
  options.songs = std::move(songs);
  spinvert::SpinvertWindows windows = spinvert::CreateWindows(ui, std::move(options));
  spinvert::TfrmMain& w = *windows.main;
  w.show();
  while (w.IsAnalysing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  if (w.SongList->topLevelItemCount() != song_count) {
    std::fprintf(stderr, "the list holds %d of %d songs\n", w.SongList->topLevelItemCount(),
                 song_count);
    return 1;
  }

  ui.boxes.clear();
  ui.folder_answers.push_back(QString::fromStdString(out_dir));
  // The window's own event loop, as in the program, left when the closing
  // box opens (processEvents with a time limit would poll instead of sleep).
  QEventLoop loop;
  ui.on_box = [&loop](const spinvert::MessageRequest&) { loop.quit(); };
  QElapsedTimer timer;
  timer.start();
  QTimer::singleShot(0, w.ToolbarButton972, &QToolButton::click);
  loop.exec();
  const double export_seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  const double process_seconds = static_cast<double>(process_timer.nsecsElapsed()) / 1e9;

  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
    written += entry.is_regular_file() && entry.path().extension() == ".wav";
  }
  std::printf("export_seconds %.3f process_seconds %.3f written %d\n", export_seconds,
              process_seconds, written);
  const bool completed = ui.boxes.back().text.startsWith(QStringLiteral("Completed"));
  if (!completed) std::fprintf(stderr, "closing box: %s\n", qPrintable(ui.boxes.back().text));
  windows.Reset();
  return completed && written == song_count ? 0 : 1;
}
