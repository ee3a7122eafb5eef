// How long the window's event loop is kept from answering (not a test; run
// on demand): a probe timer asks to run every 5 ms, and every gap between
// two of its turns longer than that is time the window could not repaint
// or answer a click. Measured over two steps with N songs (default 10,000)
// in album folders, each with its own ID3v1 tag:
//   1. Add Folder, until every row is in the list and measured;
//   2. an export of every song with the tag layout (folders and names from
//      the tags), N/100 albums of 100 songs, until the closing box.
// For each step it prints the longest gap, the 99.9th percentile and the
// number of gaps over 100 ms (the goal: none).
//
//   build/bin/gui_event_loop_latency [SONGS=10000] [JOBS=2]
//
// The songs are copies of a 2 s fixture whose tag is rewritten per song
// (33 KB each, 330 MB for 10,000); the WAVs go to a folder beside them
// (350 KB each, 3.5 GB for 10,000). Both are removed at the end.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/mainu.h"
#include "tests/gui/fake_ui.h"
#include "ui/settings.h"

namespace {

namespace fs = std::filesystem;

// Turns of a timer that asks to run every 5 ms; the gaps between them.
class LatencyProbe {
 public:
  LatencyProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) {
        gaps_.push_back({static_cast<double>(now - last_) / 1e6, static_cast<double>(last_) / 1e9});
      }
      last_ = now;
    });
  }
  void Start() {
    gaps_.clear();
    last_ = -1;
    clock_.start();
    timer_.start();
  }
  void Report(const char* step) {
    timer_.stop();
    std::vector<Gap> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end(), [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
    const double longest = sorted.empty() ? 0 : sorted.front().ms;
    const double p999 = sorted.empty() ? 0 : sorted[sorted.size() / 1000].ms;
    const auto over =
        std::count_if(sorted.begin(), sorted.end(), [](const Gap& g) { return g.ms > 100; });
    std::printf("%-28s %7.1f s  longest %6.1f ms  99.9%% %5.1f ms  over 100 ms: %td\n", step,
                static_cast<double>(clock_.elapsed()) / 1000.0, longest, p999, over);
    // The longest, and every one over 100 ms, with when it began.
    std::printf("  longest gaps (ms, starting at s):");
    for (std::size_t i = 0; i < sorted.size() && (i < 8 || sorted[i].ms > 100); ++i) {
      std::printf(" %.1f@%.2f", sorted[i].ms, sorted[i].at);
    }
    std::printf("\n");
    failures_ += over > 0;
  }
  int failures() const { return failures_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  struct Gap {
    double ms;  // its length
    double at;  // when it began, seconds into the step
  };
  std::vector<Gap> gaps_;
  int failures_ = 0;
};

// An ID3v1 text field: the text, then zeros.
void PutField(std::vector<char>& tag, std::size_t at, std::size_t size, const std::string& text) {
  std::fill_n(tag.begin() + static_cast<std::ptrdiff_t>(at), size, '\0');
  std::memcpy(tag.data() + at, text.data(), std::min(size, text.size()));
}

// `count` songs in folders of 100 ("Album 0/", "Album 1/", ...), each a
// copy of `fixture` (which ends in an ID3v1 tag) with a tag of its own.
void MakeLibrary(const fs::path& root, const fs::path& fixture, int count) {
  std::ifstream in(fixture, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t tag = bytes.size() - 128;
  for (int i = 0; i < count; ++i) {
    const int album = i / 100;
    const int track = i % 100 + 1;
    std::vector<char> song = bytes;
    std::vector<char> block(song.begin() + static_cast<std::ptrdiff_t>(tag), song.end());
    PutField(block, 3, 30, "Song " + std::to_string(i));
    PutField(block, 33, 30, "Artist " + std::to_string(album % 10));
    PutField(block, 63, 30, "Album " + std::to_string(album));
    PutField(block, 93, 4, "2024");
    PutField(block, 97, 30, "");
    block[126] = static_cast<char>(track);  // ID3v1.1: a zero, then the track
    std::copy(block.begin(), block.end(), song.begin() + static_cast<std::ptrdiff_t>(tag));
    const fs::path folder = root / ("Album " + std::to_string(album));
    fs::create_directories(folder);
    std::ofstream(folder / ("Track " + std::to_string(track) + ".mp3"), std::ios::binary)
        .write(song.data(), static_cast<std::streamsize>(song.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("SPINVERT_AUDIO_OUTPUT"))
    qputenv("SPINVERT_AUDIO_OUTPUT", "dummy");
  const int song_count = argc > 1 ? std::stoi(argv[1]) : 10000;
  const int jobs = argc > 2 ? std::stoi(argv[2]) : 2;

  const fs::path work =
      fs::temp_directory_path() / ("spinvert-latency-" + std::to_string(::getpid()));
  // The settings the export uses go to a private folder, not the user's.
  fs::create_directories(work / "config");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((work / "config").string()));
  QApplication application(argc, argv);
  spinvert::InitApplication();
  QApplication::setQuitOnLastWindowClosed(false);

  std::printf("making %d songs...\n", song_count);
  MakeLibrary(work / "library",
              fs::path(SPINVERT_SOURCE_DIR) / "tests/data/mpeg1-l3-cbr128-stereo-id3v1.mp3",
              song_count);

  spinvert::settings::ExportChoices choices;
  choices.output_folder = QString::fromStdString((work / "out").string());
  choices.layout = spinvert::settings::ExportLayout::kFromTags;
  choices.jobs = jobs;
  spinvert::settings::SaveExportChoices(choices);

  spinvert::testing::FakeUi ui;
  spinvert::SpinvertWindows windows = spinvert::CreateWindows(ui, {});
  spinvert::TfrmMain& w = *windows.main;
  w.show();
  QCoreApplication::processEvents();
  QTreeWidget* list = w.SongList;

  LatencyProbe probe;
  probe.Start();
  w.AddFolder(QString::fromStdString((work / "library").string()));
  // Every row in, and the last one measured (its Duration column filled).
  while (list->topLevelItemCount() < song_count ||
         list->topLevelItem(song_count - 1)->text(spinvert::TfrmMain::kDuration).isEmpty()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  probe.Report("add folder, every row measured");

  ui.folder_answers.push_back(choices.output_folder);
  probe.Start();
  w.ToolbarButton972->click();
  while (ui.boxes.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  probe.Report("export with the tag layout");
  std::printf("closing box: \"%s\"\n", qPrintable(ui.boxes.back().text));
  const bool completed = ui.boxes.back().text.startsWith(QStringLiteral("Completed"));

  windows.Reset();
  QCoreApplication::processEvents();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return probe.failures() == 0 && completed ? 0 : 1;
}
