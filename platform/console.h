// The program's console: interrupts, the terminal and the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace spinvert::platform {

// Calls `on_interrupt` (which must only set a flag) on Ctrl-C and on a
// request to stop (SIGINT and SIGTERM; on Windows the console's Ctrl-C,
// Ctrl-Break and close events), until ReleaseInterrupts.
void CatchInterrupts(void (*on_interrupt)());
void ReleaseInterrupts();

// Runs `start` with every signal blocked in the calling thread, so a
// thread it starts takes none: Ctrl-C and the like go to the program's own
// threads. The mask is restored however `start` ends.
void WithSignalsBlocked(const std::function<void()>& start);

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();
// The terminal's width in columns; 0 when it cannot tell.
int TerminalColumns();

// Makes the console show UTF-8 text (Windows' console takes the code page
// it is given; elsewhere nothing changes).
void UseUtf8Console();

// The program's arguments as UTF-8 (on Windows read from the wide command
// line: argv holds them in the ANSI code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace spinvert::platform
