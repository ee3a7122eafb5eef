#include "app/application.h"

#include <QApplication>

#include "analysis/mpeg_audio.h"
#include "app/aboutu.h"
#include "dialogs/propsu.h"
#include "templates/expander.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

namespace spinvert {

namespace {

// Errors that escape an event handler outside the window's own handlers
// (painting, a dialog's event) end up in the same error box.
class SpinvertApplication : public QApplication {
 public:
  using QApplication::QApplication;

  void SetUi(UiServices* ui) { ui_ = ui; }

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      if (ui_ != nullptr) ShowApplicationError(*ui_, activeWindow(), FromLocal8Bit(error.what()));
      return false;
    }
  }

 private:
  UiServices* ui_ = nullptr;
};

}  // namespace

void InitApplication() {
  // The analysers' FormattedText comes from the shared keyword table.
  TMPEGAudio::SetFormatter(&ExpandTemplate);
  settings::SetHelpFile(settings::DefaultHelpFile());
  QCoreApplication::setApplicationName(settings::ApplicationTitle());
  QCoreApplication::setApplicationVersion(QStringLiteral("1.00"));
  // Ties the window to its desktop entry (icon and name in docks on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.spinvert.Spinvert"));
}

SpinvertWindows::SpinvertWindows() = default;
SpinvertWindows::SpinvertWindows(SpinvertWindows&&) noexcept = default;
SpinvertWindows& SpinvertWindows::operator=(SpinvertWindows&& other) noexcept {
  if (this != &other) {
    Reset();
    main = std::move(other.main);
    props = std::move(other.props);
    about = std::move(other.about);
  }
  return *this;
}

SpinvertWindows::~SpinvertWindows() {
  Reset();
}

// The dialogs are the main window's children; they go first, then the window.
void SpinvertWindows::Reset() {
  about.reset();
  props.reset();
  main.reset();
}

SpinvertWindows CreateWindows(UiServices& ui, TfrmMain::Options options) {
  SpinvertWindows windows;
  windows.main = std::make_unique<TfrmMain>(ui, std::move(options));
  windows.props = std::make_unique<TfrmProps>(ui, windows.main.get());
  windows.about = std::make_unique<TAboutBox>(windows.main.get());
  windows.main->AttachDialogs(windows.props.get(), windows.about.get());
  return windows;
}

int RunSpinvert(int argc, char** argv) {
  SpinvertApplication application(argc, argv);
  InitApplication();
  QtUiServices ui;
  application.SetUi(&ui);

  // Every argument is a song path, kept byte for byte.
  TfrmMain::Options options;
  for (int i = 1; i < argc; ++i) options.songs.emplace_back(argv[i]);

  SpinvertWindows windows = CreateWindows(ui, std::move(options));
  windows.main->show();
  return application.exec();
}

}  // namespace spinvert
