// How the window runs its handlers: an error a handler raises ends it and is
// shown in the application's error box, and the window carries on.
#pragma once

#include <functional>

class QWidget;

namespace spinvert {

class UiServices;

// Runs `handler`; its std::exception is shown over `parent`.
void RunGuarded(UiServices& ui, QWidget* parent, const std::function<void()>& handler);

}  // namespace spinvert
