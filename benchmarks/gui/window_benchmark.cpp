// Starts the window offscreen with N songs named on its command line and
// times it until every row is filled (the songs are measured before the
// window first shows), then reports memory:
//   rss_before_MB   resident memory before the window is made
//   rss_rows_MB     resident memory with the window and its N rows
//   peak_rss_MB     the process's peak so far
// Goals: under 1 s for 1,000 songs; under 150 MB with 10,000 rows.
//
// BM_AddFolderWithTags adds a folder of N songs tagged with ID3v2.4 through
// Add Folder and times it until every row is in the list (goal: 10,000 in
// under 0.5 s); fill_s counts on until the last row shows its tags, which
// the background measuring fills while the window keeps answering.
//
// The songs are hard links to one small fixture (a 2 s, 128 kbit/s MP3 with
// an ID3v1 tag), so 10,000 distinct paths cost no disk space.
//
//   build/bin/gui_benchmark --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/mainu.h"
#include "ui/ui_services.h"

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

class SongFolder {
 public:
  explicit SongFolder(const std::string& fixture = "mpeg1-l3-cbr128-stereo-id3v1.mp3",
                      const std::string& name = "") {
    folder_ = fs::temp_directory_path() /
              ("spinvert-gui-bench-" + name + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // The source lives beside the folder of songs, so a walk finds only them.
    source_ = folder_.string() + ".source.mp3";
    fs::copy_file(fs::path(SPINVERT_SOURCE_DIR) / "tests/data" / fixture, source_,
                  fs::copy_options::overwrite_existing);
  }
  const fs::path& Path() const { return folder_; }
  ~SongFolder() {
    fs::remove_all(folder_);
    fs::remove(source_);
  }

  // Paths of `count` songs, made on first use.
  std::vector<std::string> Songs(int count) {
    while (static_cast<int>(songs_.size()) < count) {
      const fs::path link =
          folder_ / ("Artist " + std::to_string(songs_.size()) + " - Song Title.mp3");
      fs::create_hard_link(source_, link);
      songs_.push_back(link.string());
    }
    return {songs_.begin(), songs_.begin() + count};
  }

 private:
  fs::path folder_;
  fs::path source_;
  std::vector<std::string> songs_;
};

SongFolder* folder = nullptr;
SongFolder* tagged = nullptr;

void BM_AddFolderWithTags(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  tagged->Songs(count);
  spinvert::QtUiServices ui;
  double fill_seconds = 0;
  for (auto _ : state) {
    spinvert::SpinvertWindows windows = spinvert::CreateWindows(ui, {});
    windows.main->show();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    windows.main->AddFolder(QString::fromStdString(tagged->Path().string()));
    const QTreeWidget* list = windows.main->SongList;
    while (list->topLevelItemCount() < count) QCoreApplication::processEvents();
    state.PauseTiming();
    while (list->topLevelItem(count - 1)->text(spinvert::TfrmMain::kTitle).isEmpty()) {
      QCoreApplication::processEvents();
    }
    fill_seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    windows.Reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["fill_s"] = fill_seconds;
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddFolderWithTags)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StartWindowWithSongs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string> songs = folder->Songs(count);
  spinvert::QtUiServices ui;
  const double before = ResidentMegabytes();
  double with_rows = 0;
  for (auto _ : state) {
    spinvert::TfrmMain::Options options;
    options.songs = songs;
    spinvert::SpinvertWindows windows = spinvert::CreateWindows(ui, std::move(options));
    windows.main->show();
    QCoreApplication::processEvents();

    state.PauseTiming();
    const QTreeWidget* list = windows.main->SongList;
    if (list->topLevelItemCount() != count || list->topLevelItem(count - 1)->text(2).isEmpty()) {
      state.SkipWithError("not every row was filled");
    }
    with_rows = ResidentMegabytes();
    windows.Reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rss_before_MB"] = before;
  state.counters["rss_rows_MB"] = with_rows;
  state.counters["peak_rss_MB"] = PeakMegabytes();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StartWindowWithSongs)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  spinvert::InitApplication();
  SongFolder songs;
  folder = &songs;
  SongFolder tagged_songs("tags/id3v24-utf8.mp3", "tagged-");
  tagged = &tagged_songs;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
