// Program start: the application object, its settings and the three
// windows, created in order and kept for the whole run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/mainu.h"

namespace spinvert {

class TAboutBox;
class TfrmProps;
class UiServices;

// Sets the application's help file (the manual beside the program) and
// its title. Runs after the QApplication exists.
void InitApplication();

// The windows of a run, created in this order: the main window (whose
// FormCreate adds the command-line songs before it is first shown), the
// song information dialog, the about box.
struct SpinvertWindows {
  std::unique_ptr<TfrmMain> main;
  std::unique_ptr<TfrmProps> props;
  std::unique_ptr<TAboutBox> about;

  SpinvertWindows();
  SpinvertWindows(SpinvertWindows&&) noexcept;
  SpinvertWindows& operator=(SpinvertWindows&& other) noexcept;
  ~SpinvertWindows();
  // Destroys the windows, the dialogs first.
  void Reset();
};
SpinvertWindows CreateWindows(UiServices& ui, TfrmMain::Options options);

// The whole program: returns the process exit status.
int RunSpinvert(int argc, char** argv);

}  // namespace spinvert
