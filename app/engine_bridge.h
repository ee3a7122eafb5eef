// EngineBridge: carries an audio engine's notifications into the window.
//
// The engine calls its listener on its own worker thread. The bridge is
// that listener and re-emits every call as a Qt signal whose arguments are
// plain values (ints, unsigneds, QStrings). Receivers in the window connect
// with Qt::QueuedConnection, so each notification arrives as an event on the
// user-interface thread, in the order the engine sent it, whenever that
// thread processes events (also inside modal boxes).
//
//   auto* events = new EngineBridge(window);
//   auto engine = std::make_unique<audio::AudioEngine>(events);
//   QObject::connect(events, &EngineBridge::PlayerState, window,
//                    &TfrmMain::PlayerNotifyPlayerState, Qt::QueuedConnection);
//
// The bridge must outlive its engine (the engine's destructor may still
// report); the window destroys its engines before the bridges.
#pragma once

#include <QObject>
#include <QString>

#include "audio/engine.h"

namespace spinvert {

class EngineBridge : public QObject, public audio::EngineListener {
  Q_OBJECT

 public:
  using QObject::QObject;

  // audio::EngineListener, called on the engine's worker thread.
  void OnNotifyPlayerState(int state) override;
  void OnNotifyInputPosition(unsigned offset, unsigned range) override;
  void OnNotifyInputPositionRange(int range) override;
  void OnNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                             unsigned fractions) override;
  void OnNotifyError(const std::string& message) override;
  void OnNotifyWarning(const std::string& message) override;
  void OnNotifyOutputWritten(const std::string& path) override;

 signals:
  void PlayerState(int state);
  void InputPosition(unsigned offset, unsigned range);
  void InputPositionRange(int range);
  void InputTimecode(unsigned hours, unsigned minutes, unsigned seconds, unsigned fractions);
  void Error(const QString& message);
  void Warning(const QString& message);
  void OutputWritten(const QString& path);
};

}  // namespace spinvert
