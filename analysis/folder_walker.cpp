#include "analysis/folder_walker.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

namespace spinvert {

// One walk. Its thread only fills `found` and sets `done`; everything else
// belongs to the owner's thread. The thread is declared last, so it is
// joined before the rest of the job goes.
struct FolderWalker::Job {
  std::string folder;
  bool walked = true;
  std::mutex mutex;
  bool done = false;
  SongFolder found;
  std::jthread thread;

  bool Done() {
    const std::lock_guard lock(mutex);
    return done;
  }
};

FolderWalker::FolderWalker(std::function<void()> ended, Find find)
    : ended_(std::move(ended)), find_(std::move(find)) {}

FolderWalker::~FolderWalker() {
  // Every walk is asked first, so they stop side by side; each job's thread
  // is joined as the job goes.
  StopAll();
}

void FolderWalker::Walk(std::string folder) {
  JoinEnded();
  auto job = std::make_unique<Job>();
  job->folder = std::move(folder);
  // The walker outlives the thread (a job joins it before it goes), so the
  // thread may use both without sharing them.
  job->thread = std::jthread([this, job = job.get()](std::stop_token stop) {
    SongFolder found = find_(job->folder, std::move(stop));
    {
      const std::lock_guard lock(job->mutex);
      job->found = std::move(found);
      job->done = true;
    }
    if (ended_) ended_();
  });
  walks_.push_back(std::move(job));
}

void FolderWalker::Pass(std::string song) {
  auto job = std::make_unique<Job>();
  job->walked = false;
  job->found.songs.push_back({song, ""});
  job->folder = std::move(song);
  job->done = true;
  walks_.push_back(std::move(job));
}

std::optional<FolderWalker::Result> FolderWalker::TakeNext() {
  JoinEnded();
  if (walks_.empty()) return std::nullopt;
  Job& job = *walks_.front();
  Result result;
  {
    const std::lock_guard lock(job.mutex);
    if (!job.done) return std::nullopt;
    result.found = std::move(job.found);
  }
  result.folder = std::move(job.folder);
  result.walked = job.walked;
  // Joins the thread, which at most still reports the end.
  walks_.pop_front();
  return result;
}

void FolderWalker::StopAll() {
  std::deque<std::unique_ptr<Job>> passed;
  for (std::unique_ptr<Job>& job : walks_) {
    if (!job->walked) {
      passed.push_back(std::move(job));
      continue;
    }
    job->thread.request_stop();
    stopped_.push_back(std::move(job));
  }
  walks_ = std::move(passed);
  JoinEnded();
}

void FolderWalker::DropAll() {
  StopAll();
  walks_.clear();
}

std::size_t FolderWalker::Running() const {
  const auto running = [](const std::unique_ptr<Job>& job) { return !job->Done(); };
  return static_cast<std::size_t>(std::ranges::count_if(walks_, running) +
                                  std::ranges::count_if(stopped_, running));
}

void FolderWalker::JoinEnded() {
  std::erase_if(stopped_, [](const std::unique_ptr<Job>& job) { return job->Done(); });
}

}  // namespace spinvert
