// EngineBridge: carries an audio engine's notifications into the window.
//
// The engine calls its listener on its own worker thread. The bridge is
// that listener, an audio::EngineEventRelay, and emits every notification
// as one Qt signal carrying the audio::EngineEvent value. Receivers in the
// window connect with Qt::QueuedConnection, so each notification arrives as
// an event on the user-interface thread, in the order the engine sent it,
// whenever that thread processes events (also inside modal boxes).
//
//   auto* events = new EngineBridge(window);
//   auto engine = std::make_unique<audio::AudioEngine>(events);
//   QObject::connect(events, &EngineBridge::Event, window,
//                    [&batch](const audio::EngineEvent& e) { batch.Handle(e); },
//                    Qt::QueuedConnection);
//
// The bridge must outlive its engine (the engine's destructor may still
// report); the window destroys its engines before the bridges.
#pragma once

#include <QObject>
#include <QString>

#include "audio/engine_event.h"

namespace spinvert {

class EngineBridge : public QObject, public audio::EngineEventRelay {
  Q_OBJECT

 public:
  // `slot` tags the events: which engine of an export's they come from.
  explicit EngineBridge(QObject* parent = nullptr, int slot = 0);

 signals:
  // One notification of the engine, as a value; emitted on the engine's
  // worker thread.
  void Event(const spinvert::audio::EngineEvent& event);
};

}  // namespace spinvert
