/*
 * Re-emits each event the relay delivers as the Qt signal Event.
 */
#include "app/engine_bridge.h"

namespace spinvert {

EngineBridge::EngineBridge(QObject* parent, int slot)
    : QObject(parent), audio::EngineEventRelay(slot, [this](audio::EngineEvent event) {
        emit Event(event);
      }) {}

}  // namespace spinvert
