// Commands on Windows keep the console: they write to it themselves, and
// its cursor, which the console tells without a question, says where the
// program's text goes on.
#include "command_screen.h"

#include <unistd.h>

#include <optional>

#include "terminal_mode.h"

namespace dos {

CommandOutcome RunOnScreen(const ChildSetup& setup, TextScreen& screen, TerminalDisplay& display,
                           Keyboard& keyboard) {
  CommandOutcome outcome;
  display.PrepareForCommand(screen);
  RestoreTerminalMode();
  {
    // As system() does: while the command runs, Ctrl-C is the command's business.
    InterruptsToCommand interrupts;
    pid_t pid;
    outcome.start_error = StartChild(setup, pid);
    outcome.ended_by_itself = outcome.start_error == 0 && WaitChild(pid).by_itself;
    outcome.interrupted = interrupts.Interrupted();
  }
  ResumeRawMode();
  if (outcome.start_error != 0) return outcome;
  std::optional<CursorReport> at;
  if (display.Ansi()) at = keyboard.QueryCursor(STDOUT_FILENO);
  display.CommandEnded(screen, at ? at->row : 0, at ? at->col : 0);
  return outcome;
}

}  // namespace dos
