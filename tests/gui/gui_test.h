// The window tests are Qt Test classes run from one program (gui_tests,
// main in gui_test_main.cpp). A class registers itself in its file with
//
//   SPINVERT_GUI_TEST(MainWindowTest)
//
// and `gui_tests MainWindowTest [Qt Test options]` runs it; CTest runs each
// class as its own test. Without a class name every class runs in turn.
#pragma once

#include <QObject>

namespace spinvert::testing {

using GuiTestFactory = QObject* (*)();

// Adds a class to the program's list; returns true so a static can hold it.
bool RegisterGuiTest(const char* name, GuiTestFactory make);

}  // namespace spinvert::testing

#define SPINVERT_GUI_TEST(Class)                                            \
  namespace {                                                              \
  [[maybe_unused]] const bool kRegistered##Class =                         \
      ::spinvert::testing::RegisterGuiTest(#Class, [] { return static_cast<QObject*>(new Class); }); \
  }
