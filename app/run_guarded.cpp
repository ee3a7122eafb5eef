/*
 * Calls the handler and turns a std::exception into an error box; any other exception type
 * propagates.
 */
#include "app/run_guarded.h"

#include <exception>

#include "ui/ui_services.h"

namespace spinvert {

void RunGuarded(UiServices& ui, QWidget* parent, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowApplicationError(ui, parent, FromLocal8Bit(error.what()));
  }
}

}  // namespace spinvert
