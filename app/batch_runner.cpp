#include "app/batch_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "app/engine_bridge.h"

namespace spinvert {

class BatchRunner::Mailbox : public QObject {
 public:
  // Runs `call` on this object's thread, after the calls given before it.
  void Send(std::function<void()> call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    // One at a time: a call that runs an event loop (a box) lets the next
    // ones run in it, still in order.
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) break;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

BatchRunner::BatchRunner(std::vector<audio::BatchEngine*> engines,
                         const std::vector<EngineBridge*>& bridges,
                         audio::ExportBatchListener& listener, QObject* front,
                         std::function<void(const std::string&)> failed)
    : listener_(listener),
      front_(std::make_unique<Mailbox>()),
      failed_(std::move(failed)),
      host_(std::make_unique<Mailbox>()),
      batch_(std::make_unique<audio::ExportBatch>(
          std::move(engines), static_cast<audio::ExportBatchListener&>(*this))) {
  front_->moveToThread(front->thread());
  thread_.setObjectName(QStringLiteral("Export batch"));
  host_->moveToThread(&thread_);
  for (EngineBridge* bridge : bridges) {
    // Queued: the bridge emits on its engine's worker thread.
    QObject::connect(
        bridge, &EngineBridge::Event, host_.get(),
        [this](const audio::EngineEvent& event) {
          OnThread([this, event] { batch_->Handle(event); });
        },
        Qt::QueuedConnection);
  }
  thread_.start();
}

BatchRunner::~BatchRunner() {
  // The thread's last call ends its loop; everything it did comes before
  // the promise is kept (an order the thread sanitizer sees, which it does
  // not see in QThread::wait inside Debian's Qt).
  std::promise<void> ended;
  std::future<void> ending = ended.get_future();
  host_->Send([&ended] {
    QThread::currentThread()->quit();
    ended.set_value();
  });
  ending.wait();
  thread_.wait();
  // The thread has stopped: what is still queued for the host goes with it.
  host_.reset();
  batch_.reset();
  front_.reset();
}

void BatchRunner::OnThread(std::function<void()> call) {
  try {
    call();
  } catch (const std::exception& error) {
    Post([failed = failed_, text = std::string(error.what())](audio::ExportBatchListener&) {
      failed(text);
    });
  }
}

void BatchRunner::ToThread(std::function<void()> call) {
  host_->Send([this, call = std::move(call)] { OnThread(call); });
}

void BatchRunner::Start(std::uint64_t run, audio::BatchOptions options,
                        std::vector<audio::BatchSong> songs) {
  front_run_ = run;
  auto given = std::make_shared<std::pair<audio::BatchOptions, std::vector<audio::BatchSong>>>(
      std::move(options), std::move(songs));
  ToThread([this, run, given] {
    batch_run_ = run;
    batch_->Start(std::move(given->first), std::move(given->second));
  });
}

void BatchRunner::Abort() {
  front_run_ = 0;
  ToThread([this] { batch_->Abort(); });
}

void BatchRunner::WaitIdle() {
  QMetaObject::invokeMethod(
      host_.get(), [] {}, Qt::BlockingQueuedConnection);
}

void BatchRunner::Post(std::function<void(audio::ExportBatchListener&)> report) {
  front_->Send([this, run = batch_run_, report = std::move(report)] {
    if (run == front_run_) report(listener_);
  });
}

void BatchRunner::OnSongStarted(std::size_t index, int slot, const std::string& output) {
  Post([=](audio::ExportBatchListener& to) { to.OnSongStarted(index, slot, output); });
}

void BatchRunner::OnSongProgress(std::size_t index, int slot, unsigned offset, unsigned range) {
  Post([=](audio::ExportBatchListener& to) { to.OnSongProgress(index, slot, offset, range); });
}

void BatchRunner::OnSongWarning(std::size_t index, const std::string& message) {
  Post([=](audio::ExportBatchListener& to) { to.OnSongWarning(index, message); });
}

void BatchRunner::OnSongSettled(const audio::SongReport& report) {
  Post([=](audio::ExportBatchListener& to) { to.OnSongSettled(report); });
}

void BatchRunner::OnBatchWarning(const std::string& message) {
  Post([=](audio::ExportBatchListener& to) { to.OnBatchWarning(message); });
}

void BatchRunner::OnWavRemoved(const std::string& wav, const std::string& source) {
  Post([=](audio::ExportBatchListener& to) { to.OnWavRemoved(wav, source); });
}

void BatchRunner::OnBatchFinished(const audio::BatchCounts& counts) {
  Post([=](audio::ExportBatchListener& to) { to.OnBatchFinished(counts); });
}

}  // namespace spinvert
