// The window's pictures, drawn as SVG in app/resources.
#pragma once

#include <QIcon>

namespace spinvert {

QIcon ProgramIcon();
QIcon AddIcon();
QIcon RemoveIcon();
QIcon PlayIcon();
QIcon PauseIcon();
QIcon StopIcon();
QIcon DecodeIcon();
// A white note for dark backgrounds (the "Songs" strip).
QIcon SongIcon();

}  // namespace spinvert
