#include "app/application.h"

#include <QApplication>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "analysis/mpeg_audio.h"
#include "app/aboutu.h"
#include "audio/engine.h"
#include "dialogs/propsu.h"
#include "templates/expander.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

#ifndef SPINVERT_VERSION
#define SPINVERT_VERSION "0"
#endif

namespace spinvert {

namespace {

constexpr std::string_view kUsage =
    "Usage: spinvert [QT OPTIONS] [--] [SONG|FOLDER|...]\n"
    "\n"
    "Opens the Spinvert window with the songs given in its collection; a folder\n"
    "adds every song beneath it.\n"
    "\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --           every argument after this is a song or folder\n";

// The options QGuiApplication and QApplication take out of argv, with one
// or two dashes; `value` when the next argument belongs to the option.
struct QtOption {
  std::string_view name;
  bool value;
};
constexpr std::array<QtOption, 23> kQtOptions{{
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"qwindowscreen", true},
    {"reverse", false},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"qmljsdebugger", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"title", true},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"icon", true},
    {"testability", false},
}};

// The Qt option `arg` names, if any; one given as "-style=fusion" holds its
// value already.
std::optional<QtOption> FindQtOption(std::string_view arg) {
  if (arg.starts_with("--")) arg.remove_prefix(1);
  if (!arg.starts_with('-')) return std::nullopt;
  arg.remove_prefix(1);
  const std::size_t equals = arg.find('=');
  for (const QtOption& option : kQtOptions) {
    if (option.name == arg.substr(0, equals)) {
      return QtOption{option.name, option.value && equals == std::string_view::npos};
    }
  }
  return std::nullopt;
}

// What the command line asks for before any window: help, the version, or
// an option neither the program nor Qt knows. All of it is answered before
// Qt looks for a display, so none of it needs one. Nothing when the window
// should open.
std::optional<int> EarlyExit(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("spinvert " SPINVERT_VERSION);
      return 0;
    }
    if (const std::optional<QtOption> option = FindQtOption(arg)) {
      if (option->value) ++i;
      continue;
    }
    if (arg.size() > 1 && arg.front() == '-') {
      std::fprintf(stderr, "spinvert: unknown option '%s'\n%s", argv[i], kUsage.data());
      return 2;
    }
  }
  return std::nullopt;
}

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
  QCoreApplication::setApplicationVersion(QStringLiteral(SPINVERT_VERSION));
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
  // Help, the version and a mistaken option need no display.
  if (const std::optional<int> status = EarlyExit(argc, argv)) return *status;
  audio::KeepDecoderTextsOffStderr();
  SpinvertApplication application(argc, argv);
  // Qt has taken its own options (-platform, -style, ...) out of argv; any
  // other option left is a mistake, not a song.
  TfrmMain::Options options;
  bool only_songs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!only_songs && arg == "--") {
      only_songs = true;
      continue;
    }
    if (!only_songs && arg.size() > 1 && arg.front() == '-') {
      std::fprintf(stderr, "spinvert: unknown option '%s'\n%s", argv[i], kUsage.data());
      return 2;
    }
    // Every other argument is a song or folder path, kept byte for byte.
    options.songs.emplace_back(arg);
  }
  InitApplication();
  QtUiServices ui;
  application.SetUi(&ui);

  SpinvertWindows windows = CreateWindows(ui, std::move(options));
  windows.main->show();
  return application.exec();
}

}  // namespace spinvert
