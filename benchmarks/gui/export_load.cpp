// Load run of the window (not a test; run on demand): it holds N songs, then
// exports M songs in one run with the engine's dummy output, twice over, and
// prints resident memory along the way so growth per song shows.
//
//   build/bin/gui_export_load [SONGS=10000] [EXPORTS=200]
//
// Printed: memory before the window, with N rows, after the list is cleared,
// then during each export the memory after songs 1, 10%, ..., M and the
// growth per song between the tenth of the run and its end.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/engine_bridge.h"
#include "app/mainu.h"
#include "audio/engine.h"
#include "tests/gui/fake_ui.h"

namespace {

namespace fs = std::filesystem;

double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Hard links to one fixture, so many distinct paths cost no disk space.
std::vector<std::string> MakeSongs(const fs::path& folder, const fs::path& source, int count,
                                   const std::string& prefix) {
  std::vector<std::string> songs;
  for (int i = 0; i < count; ++i) {
    const fs::path link = folder / (prefix + std::to_string(i) + ".mp3");
    fs::create_hard_link(source, link);
    songs.push_back(link.string());
  }
  return songs;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("SPINVERT_AUDIO_OUTPUT"))
    qputenv("SPINVERT_AUDIO_OUTPUT", "dummy");
  const int song_count = argc > 1 ? std::stoi(argv[1]) : 10000;
  const int export_count = argc > 2 ? std::stoi(argv[2]) : 200;
  QApplication application(argc, argv);
  spinvert::InitApplication();
  QApplication::setQuitOnLastWindowClosed(false);

  const fs::path work = fs::temp_directory_path() / ("spinvert-load-" + std::to_string(::getpid()));
  fs::create_directories(work / "songs");
  fs::create_directories(work / "out");
  const fs::path source = work / "source.mp3";
  // One second of 44.1 kHz stereo: 176 KB of WAV per song.
  fs::copy_file(fs::path(SPINVERT_SOURCE_DIR) / "tests/data/mpeg1-l3-cbr128-crc.mp3", source);
  const std::vector<std::string> many = MakeSongs(work / "songs", source, song_count, "Many ");
  const std::vector<std::string> exported =
      MakeSongs(work / "songs", source, export_count, "Export ");

  spinvert::testing::FakeUi ui;
  std::printf("rss before the window: %.1f MB\n", ResidentMegabytes());
  QElapsedTimer timer;
  timer.start();
  spinvert::TfrmMain::Options options;
  options.songs = many;
  spinvert::SpinvertWindows windows = spinvert::CreateWindows(ui, std::move(options));
  spinvert::TfrmMain& w = *windows.main;
  w.show();
  QCoreApplication::processEvents();
  std::printf("window with %d rows: %.1f MB, %.2f s to fill\n", w.SongList->topLevelItemCount(),
              ResidentMegabytes(), static_cast<double>(timer.elapsed()) / 1000.0);
  w.DeleteAllRows();
  QCoreApplication::processEvents();
  std::printf("list cleared: %.1f MB\n", ResidentMegabytes());

  // Memory each time a song has been decoded (state 3).
  std::vector<double> after_song;
  QObject::connect(
      w.DiskWriterEvents, &spinvert::EngineBridge::Event, &w,
      [&](const spinvert::audio::EngineEvent& event) {
        if (event.kind == spinvert::audio::EngineEvent::Kind::kState &&
            event.state == spinvert::audio::kStateInputEnded) {
          after_song.push_back(ResidentMegabytes());
        }
      },
      Qt::QueuedConnection);

  int failures = 0;
  for (int round = 1; round <= 2; ++round) {
    for (const std::string& song : exported) w.AddSong(song);
    QCoreApplication::processEvents();
    after_song.clear();
    ui.boxes.clear();
    ui.folder_answers.push_back(QString::fromStdString((work / "out").string()));
    timer.restart();
    w.ToolbarButton972->click();
    while (ui.boxes.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    if (!ui.boxes.back().text.startsWith(QStringLiteral("Completed"))) ++failures;
    std::printf("export %d: %zu songs decoded in %.1f s, box \"%s\"\n", round, after_song.size(),
                seconds, qPrintable(ui.boxes.back().text));
    const std::size_t n = after_song.size();
    if (n < 10) {
      ++failures;
      continue;
    }
    std::printf("  rss after song:");
    for (std::size_t i : {std::size_t{0}, n / 10, n / 4, n / 2, 3 * n / 4, n - 1}) {
      std::printf(" #%zu %.1f MB", i + 1, after_song[i]);
    }
    const std::size_t from = n / 10;
    std::printf(
        "\n  growth from song %zu to %zu: %.2f KB per song\n", from + 1, n,
        (after_song[n - 1] - after_song[from]) * 1024.0 / static_cast<double>(n - 1 - from));
    std::size_t wavs = 0;
    for (const auto& entry : fs::directory_iterator(work / "out")) wavs += entry.is_regular_file();
    std::printf("  WAV files in the output folder: %zu\n", wavs);
  }
  std::printf("peak rss: %.1f MB\n", PeakMegabytes());
  windows.Reset();
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
