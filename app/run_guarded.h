// How the window runs its handlers: an error a handler raises ends it and is
// shown in the application's error box, and the window carries on.
//
// A close during a scan makes the analyser's pump throw ScanAbandoned,
// which unwinds the scan (closing its file) up to the handler that began
// it; RunGuarded drops it without a box.
#pragma once

#include <functional>

class QWidget;

namespace spinvert {

class UiServices;

// Not a std::exception, so no error box shows it.
struct ScanAbandoned {};

// Runs `handler`; its std::exception is shown over `parent`.
void RunGuarded(UiServices& ui, QWidget* parent, const std::function<void()>& handler);

}  // namespace spinvert
