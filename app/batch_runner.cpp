#include "app/batch_runner.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "app/engine_bridge.h"

namespace spinvert {

BatchRunner::BatchRunner(std::vector<audio::BatchEngine*> engines,
                         const std::vector<EngineBridge*>& bridges,
                         audio::ExportBatchListener& listener, QObject* front,
                         std::function<void(const std::string&)> failed)
    : listener_(listener),
      front_(std::make_unique<QObject>()),
      failed_(std::move(failed)),
      host_(std::make_unique<QObject>()),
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
  thread_.quit();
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

void BatchRunner::Start(std::uint64_t run, audio::BatchOptions options,
                        std::vector<audio::BatchSong> songs) {
  front_run_ = run;
  QMetaObject::invokeMethod(
      host_.get(),
      [this, run, options = std::move(options), songs = std::move(songs)]() mutable {
        batch_run_ = run;
        OnThread([&] { batch_->Start(std::move(options), std::move(songs)); });
      },
      Qt::QueuedConnection);
}

void BatchRunner::Abort() {
  front_run_ = 0;
  QMetaObject::invokeMethod(
      host_.get(), [this] { OnThread([this] { batch_->Abort(); }); }, Qt::QueuedConnection);
}

void BatchRunner::WaitIdle() {
  QMetaObject::invokeMethod(
      host_.get(), [] {}, Qt::BlockingQueuedConnection);
}

void BatchRunner::Post(std::function<void(audio::ExportBatchListener&)> report) {
  QMetaObject::invokeMethod(
      front_.get(),
      [this, run = batch_run_, report = std::move(report)] {
        if (run == front_run_) report(listener_);
      },
      Qt::QueuedConnection);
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
