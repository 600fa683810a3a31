// The one console control handler of a run (win/terminal_mode.cpp),
// installed at the first need and kept until the process ends: while a
// command runs, Ctrl-C and Ctrl-Break are noted and left to the command;
// otherwise, as on every way out, the console gets its modes and code page
// back before the process ends.
#pragma once

namespace dos {

void InstallConsoleControl();
// While a command runs (on) and after (off); turning it on forgets an
// interrupt noted before.
void CommandOnConsole(bool on);
// Whether Ctrl-C or Ctrl-Break came since the command started.
bool ConsoleInterruptNoted();

}  // namespace dos
