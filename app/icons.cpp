#include "app/icons.h"

#include <QString>

// The resources live in a static library, so they are registered by hand.
static void InitResources() {
  Q_INIT_RESOURCE(resources);
}

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {
QIcon Resource(const QString& name) {
  static const bool registered = (InitResources(), true);
  (void)registered;
  return QIcon(u":/spinvert/"_s + name + u".svg"_s);
}
}  // namespace

QIcon ProgramIcon() {
  return Resource(u"spinvert"_s);
}
QIcon AddIcon() {
  return Resource(u"add"_s);
}
QIcon RemoveIcon() {
  return Resource(u"remove"_s);
}
QIcon PlayIcon() {
  return Resource(u"play"_s);
}
QIcon PauseIcon() {
  return Resource(u"pause"_s);
}
QIcon StopIcon() {
  return Resource(u"stop"_s);
}
QIcon DecodeIcon() {
  return Resource(u"decode"_s);
}
QIcon SongIcon() {
  return Resource(u"song"_s);
}

}  // namespace spinvert
