#include "app/engine_bridge.h"

#include "ui/ui_services.h"

namespace spinvert {

void EngineBridge::OnNotifyPlayerState(int state) {
  emit PlayerState(state);
}

void EngineBridge::OnNotifyInputPosition(unsigned offset, unsigned range) {
  emit InputPosition(offset, range);
}

void EngineBridge::OnNotifyInputPositionRange(int range) {
  emit InputPositionRange(range);
}

void EngineBridge::OnNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds,
                                         unsigned fractions) {
  emit InputTimecode(hours, minutes, seconds, fractions);
}

void EngineBridge::OnNotifyError(const std::string& message) {
  emit Error(QString::fromStdString(message));
}

void EngineBridge::OnNotifyWarning(const std::string& message) {
  emit Warning(QString::fromStdString(message));
}

void EngineBridge::OnNotifyOutputWritten(const std::string& path) {
  emit OutputWritten(FromLocal8Bit(path));
}

}  // namespace spinvert
