#include "app/engine_bridge.h"

namespace spinvert {

EngineBridge::EngineBridge(QObject* parent)
    : QObject(parent), audio::EngineEventRelay(0, [this](audio::EngineEvent event) {
        emit Event(event);
      }) {}

}  // namespace spinvert
