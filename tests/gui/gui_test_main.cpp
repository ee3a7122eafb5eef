// The one main of the window tests. It seals the tests off from the user's
// own files before Qt starts: a private home and XDG folders (settings, the
// file dialogs' history, caches) in a temporary folder removed at the end,
// and Qt's test mode for standard paths. Then it runs the classes named on
// the command line, or all of them.
#include <QApplication>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "tests/gui/gui_test.h"

namespace spinvert::testing {

namespace {

std::map<std::string, GuiTestFactory>& Registry() {
  static std::map<std::string, GuiTestFactory> tests;
  return tests;
}

// A private home with its XDG folders and no session bus; the runtime folder stays the
// system's (the sound-server test makes its own).
std::filesystem::path SealHome() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "spinvert-gui-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("gui_tests: cannot make a private home");
    std::exit(2);
  }
  const std::filesystem::path home = pattern;
  const std::pair<const char*, const char*> folders[] = {
      {"XDG_CONFIG_HOME", ".config"},
      {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CACHE_HOME", ".cache"},
      {"XDG_STATE_HOME", ".local/state"},
  };
  ::setenv("HOME", home.c_str(), 1);
  for (const auto& [name, folder] : folders) {
    std::filesystem::create_directories(home / folder);
    ::setenv(name, (home / folder).c_str(), 1);
  }
  ::unsetenv("XDG_CONFIG_DIRS");
  ::unsetenv("XDG_DATA_DIRS");
  // No session bus either: a window ending an export in the background
  // would send the user a real notification. The notification test starts
  // a bus of its own.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-session-bus").string()).c_str(),
           1);
  return home;
}

}  // namespace

bool RegisterGuiTest(const char* name, GuiTestFactory make) {
  Registry().emplace(name, make);
  return true;
}

}  // namespace spinvert::testing

int main(int argc, char** argv) {
  using spinvert::testing::Registry;
  const std::filesystem::path home = spinvert::testing::SealHome();
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);

  // argv: program [Class] [Qt Test options...]
  std::vector<std::string> classes;
  int first_option = 1;
  if (argc > 1 && argv[1][0] != '-') {
    if (Registry().count(argv[1]) == 0) {
      std::fprintf(stderr, "gui_tests: no test class %s; the classes are:\n", argv[1]);
      for (const auto& [name, make] : Registry()) std::fprintf(stderr, "  %s\n", name.c_str());
      return 2;
    }
    classes.emplace_back(argv[1]);
    first_option = 2;
  } else {
    for (const auto& [name, make] : Registry()) classes.push_back(name);
  }
  QStringList arguments{QString::fromLocal8Bit(argv[0])};
  for (int i = first_option; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  int failed = 0;
  for (const std::string& name : classes) {
    QObject* test = Registry().at(name)();
    failed += QTest::qExec(test, arguments) != 0 ? 1 : 0;
    delete test;
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return failed == 0 ? 0 : 1;
}
