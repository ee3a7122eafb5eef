// Helpers for window tests that run the real engines: a hold that stops an
// engine's worker at a known point of a song, and fixture songs copied into
// a test's own folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtEndian>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/engine_bridge.h"

namespace spinvert::testing {

// Holds an engine's worker thread inside its state notification while
// armed. The window receives the notification first (its queued slot was
// connected earlier), then the worker waits here until Release(), so a
// test can act while the engine stands at a known point: at state 1 the
// input is open (and a WAV output created) and no frame has been decoded.
// Commands given meanwhile are taken at the next frame.
class EngineHold {
 public:
  EngineHold(EngineBridge* bridge, int state) : shared_(std::make_shared<Shared>()) {
    connection_ = QObject::connect(
        bridge, &EngineBridge::Event, bridge,
        [shared = shared_, state](const spinvert::audio::EngineEvent& event_) {
          if (event_.kind != spinvert::audio::EngineEvent::Kind::kState) return;
          const int reported = event_.state;
          if (reported != state) return;
          std::unique_lock lock(shared->mutex);
          if (!shared->armed) return;
          shared->held = true;
          shared->changed.notify_all();
          // Bounded, so a failing test cannot hang the worker for ever.
          shared->changed.wait_for(lock, std::chrono::seconds(30), [&] { return !shared->armed; });
          shared->held = false;
        },
        Qt::DirectConnection);
  }
  ~EngineHold() {
    QObject::disconnect(connection_);
    Release();
  }
  EngineHold(const EngineHold&) = delete;
  EngineHold& operator=(const EngineHold&) = delete;

  void Arm() {
    std::lock_guard lock(shared_->mutex);
    shared_->armed = true;
  }
  void Release() {
    std::lock_guard lock(shared_->mutex);
    shared_->armed = false;
    shared_->changed.notify_all();
  }
  // True once the worker waits in the hold.
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->held; });
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
  };
  std::shared_ptr<Shared> shared_;
  QMetaObject::Connection connection_;
};

// The committed fixture `name`.
inline QString FixturePath(const QString& name) {
  return QStringLiteral(SPINVERT_SOURCE_DIR "/tests/data/") + name;
}

// Writes `repeats` copies of the fixture's frames (its ID3v1 tag left out)
// to `path`: a longer song of the same stream.
inline bool WriteRepeatedFixture(const QString& fixture, const QString& path, int repeats) {
  QFile in(FixturePath(fixture));
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray frames = in.readAll();
  if (frames.size() >= 128 && frames.sliced(frames.size() - 128).startsWith("TAG")) {
    frames.chop(128);
  }
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  for (int i = 0; i < repeats; ++i) {
    if (out.write(frames) != frames.size()) return false;
  }
  return true;
}

// Samples per channel of the "data" chunk of a RIFF WAVE file of 16-bit
// samples in `channels` channels, when the RIFF and data sizes agree with
// the file's length (a whole file); -1 otherwise.
inline qint64 WavSamples(const QString& path, int channels) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray bytes = file.readAll();
  const auto u32 = [&](qsizetype at) {
    return static_cast<qint64>(qFromLittleEndian<quint32>(bytes.constData() + at));
  };
  if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.sliced(8, 4) != "WAVE" ||
      u32(4) + 8 != bytes.size()) {
    return -1;
  }
  for (qsizetype at = 12; at + 8 <= bytes.size();) {
    const qint64 size = u32(at + 4);
    if (bytes.sliced(at, 4) == "data") {
      if (at + 8 + size > bytes.size()) return -1;
      return size / (2 * channels);
    }
    at += 8 + size + (size & 1);
  }
  return -1;
}

}  // namespace spinvert::testing
