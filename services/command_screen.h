// A command run on the program's screen. POSIX: on a pseudo-terminal the
// program makes, of the screen's size, whose output a terminal emulator
// (libvterm) turns into the screen's cells, drawn as the program draws its
// own text; the keys typed meanwhile go to the command, Ctrl-C interrupts it
// and Ctrl-Z stops the whole run. Windows: the command writes to the console
// itself, and the screen's cursor goes where the command left the console's.
// Not on a terminal (plain text): the command writes to standard output.
#pragma once

#include "child_process.h"
#include "keyboard.h"
#include "terminal_display.h"
#include "text_screen.h"

namespace dos {

struct CommandOutcome {
  int start_error = 0;          // 0, or the error number of a start that failed
  bool ended_by_itself = true;  // the command exited (no signal or stop code ended it)
  bool interrupted = false;     // Ctrl-C was pressed (or SIGINT came) while it ran
};

// Runs the command with its output on the screen and waits for it to end.
CommandOutcome RunOnScreen(const ChildSetup& setup, TextScreen& screen, TerminalDisplay& display,
                           Keyboard& keyboard);

}  // namespace dos
