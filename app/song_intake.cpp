#include "app/song_intake.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/playlist.h"
#include "analysis/song_folder.h"
#include "app/collection_text.h"
#include "app/run_guarded.h"
#include "app/song_collection.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

SongIntake::SongIntake(SongCollection& songs, UiServices& ui, QWidget* window, Measure measure)
    : songs_(songs),
      ui_(ui),
      window_(window),
      measure_(std::move(measure)),
      analyses_(AnalysisHooks()),
      // A walk's thread only asks for the walks to be taken on this one.
      walker_([this] { TakeWalksSoon(); }) {}

// The walker stops its walks and joins their threads as it goes; a walk's
// call queued meanwhile goes with this object.
SongIntake::~SongIntake() = default;

void SongIntake::AddSong(const std::string& path) {
  const QString caption = FromLocal8Bit(path);
  if (!HasAddressScheme(path) && QFileInfo(caption).isDir()) {
    AddFolder(caption);
    return;
  }
  if (HasAddressScheme(path) || !IsSupportedSongPath(path)) {
    ShowMessage(ui_, window_,
                caption +
                    u" is an invalid file.  Spinvert only accepts *.mp3, *.mp2, and *.mp1 "
                    u"files."_s);
    return;
  }
  if (walker_.Pending() > 0) {
    // Named after a folder still being walked: it joins after that
    // folder's songs, in the order the songs and folders were given.
    walker_.Pass(path);
    return;
  }
  if (!joining_.empty()) {
    // After the songs of walks that are still joining.
    joining_.push_back({path, {}});
    return;
  }
  analyses_.Measure(songs_.Add(path));
}

void SongIntake::AddFolder(const QString& folder) {
  walker_.Walk(ToLocal8Bit(folder));
  emit StateChanged();
}

void SongIntake::TakeWalksSoon() {
  // Thread-safe: queued to this object's thread.
  QMetaObject::invokeMethod(
      this, [this] { RunGuarded(ui_, window_, [this] { TakeWalks(); }); }, Qt::QueuedConnection);
}

void SongIntake::TakeWalks() {
  // Walks end in any order; their songs join in the order they were asked for.
  while (std::optional<FolderWalker::Result> walk = walker_.TakeNext()) {
    for (FoundSong& song : walk->found.songs) joining_.push_back(std::move(song));
    JoinSome();
    if (walker_.Pending() > 0 && walk->walked) {
      // A box below runs an event loop: the next walks are taken in it,
      // those that have ended already too.
      TakeWalksSoon();
    }
    if (walk->walked) ReportWalk(*walk);
  }
}

void SongIntake::JoinSome() {
  // Ten thousand rows at once kept the window from answering for a fifth of
  // a second; five hundred take a few tens of milliseconds on a busy machine.
  constexpr std::size_t kRowsPerTurn = 500;
  const std::size_t count = std::min(kRowsPerTurn, joining_.size());
  if (count > 0) {
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) paths.push_back(joining_[i].path);
    const std::vector<std::uint64_t> serials = songs_.AddAll(paths);
    for (std::size_t i = 0; i < serials.size(); ++i) {
      // The export's keep-tree layout places the song by this folder.
      songs_.SetFolderBelowAdded(serials[i], joining_[i].relative_folder);
      analyses_.MeasureLater(serials[i]);
    }
    joining_.erase(joining_.begin(), joining_.begin() + static_cast<std::ptrdiff_t>(count));
    emit CountChanged();
  }
  if (!joining_.empty()) {
    if (!join_scheduled_) {
      join_scheduled_ = true;
      QTimer::singleShot(0, this, [this] {
        join_scheduled_ = false;
        RunGuarded(ui_, window_, [this] { JoinSome(); });
      });
    }
  } else if (walker_.Pending() == 0) {
    EndAdding();
  }
}

void SongIntake::ReportWalk(const FolderWalker::Result& walk) {
  const SongFolder& found = walk.found;
  const QString shown = FromLocal8Bit(walk.folder);
  if (found.songs.empty() && found.problems.empty()) {
    ShowMessage(ui_, window_, u"No songs were found in "_s + shown + u"."_s);
  } else if (!found.problems.empty()) {
    QStringList lines;
    for (const FolderProblem& problem : found.problems) {
      lines << FromLocal8Bit(problem.path) + u": "_s + FromLocal8Bit(problem.reason);
    }
    MessageDlg(
        ui_, window_,
        CountedText(static_cast<qsizetype>(found.problems.size()), "folder", "folders") +
            u" beneath "_s + shown + u" could not be read or loop back; "_s +
            CountedText(static_cast<qsizetype>(found.songs.size()), "song was", "songs were") +
            u" added."_s,
        DialogType::kWarning, DialogButtons::kOk, lines.join(u'\n'));
  }
}

void SongIntake::StopAdding() {
  walker_.StopAll();
  // Songs named after the stopped folders still join, in their order.
  TakeWalks();
  emit StateChanged();
}

void SongIntake::DropPending() {
  walker_.DropAll();
  joining_.clear();
  emit StateChanged();
}

void SongIntake::EndAdding() {
  walker_.StopAll();
  emit StateChanged();
}

void SongIntake::MeasureSelected(std::uint64_t serial) {
  // Through the queue, so a selection made while a scan runs waits for it.
  analyses_.Select(serial);
}

void SongIntake::Abandon() {
  if (IsAnalysing()) abandoned_ = true;
  analyses_.Clear();
  joining_.clear();
  walker_.StopAll();
  emit StateChanged();
}

void SongIntake::ScheduleAnalysis() {
  if (analysis_scheduled_) return;
  analysis_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    analysis_scheduled_ = false;
    slice_.start();
    RunGuarded(ui_, window_, [this] { analyses_.Resume(); });
    emit StateChanged();
  });
}

AnalysisQueue::Hooks SongIntake::AnalysisHooks() {
  return {
      .path_of = [this](std::uint64_t serial) { return songs_.PathOf(serial); },
      .measure = [this](const std::string& path) { return measure_(path); },
      .fill_row =
          [this](std::uint64_t serial, const AnalysisQueue::Measured& measured) {
            if (abandoned_) return;  // the scan ended early: nothing was measured
            songs_.ShowMeasured(serial, measured);
            emit CountChanged();
          },
      .show_selected =
          [this](const AnalysisQueue::Measured& measured) {
            if (abandoned_) return;
            emit SelectedMeasured(measured.file_length);
          },
      .close = [this] { window_->close(); },
      .schedule = [this] { ScheduleAnalysis(); },
      // A slice of background measuring lasts about 30 ms, so the window
      // keeps answering while thousands of songs are measured.
      .should_yield = [this] { return !slice_.isValid() || slice_.elapsed() >= 30; },
  };
}

}  // namespace spinvert
