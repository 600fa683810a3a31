// The facade the programs call (dos_services.h): the screen, the keys, the
// commands and the run; files, channels and the directory's lock are
// dos_files.cpp's.
#include "dos_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "ascii.h"
#include "child_process.h"
#include "coarse_clock.h"
#include "command_screen.h"
#include "directory_lock.h"
#include "dos_machine.h"
#include "dos_names.h"
#include "dos_session.h"
#include "file_channels.h"
#include "file_search.h"
#include "host_file.h"
#include "host_path.h"
#include "keyboard.h"
#include "own_console.h"
#include "program_entries.h"
#include "temporary_directory.h"
#include "terminal_display.h"
#include "terminal_mode.h"
#include "terminal_size.h"
#include "whole_file.h"

namespace dos {

namespace {

void Render() {
  Machine& m = M();
  m.display.Render(m.screen);
  m.last_render_ms = CoarseMilliseconds();
}

// Whether the next progress shown reaches the terminal.
bool RenderDue(const Machine& m) {
  return m.display.Ansi() && CoarseMilliseconds() - m.last_render_ms >= 50;
}

// Progress shown while the program works: at most every 50 ms on a terminal.
// What the screen reports done is in the files by then: writes held back go
// out first.
void RenderNowAndThen(Machine& m) {
  if (RenderDue(m)) {
    m.channels.FlushWrites();
    Render();
  }
}

// Shows `prompt` at the end of the screen's text and waits for a key, on a
// terminal only. Keys typed before it is seen do not count.
void WaitForLastKey(std::string_view prompt) {
  Machine& m = M();
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  m.screen.PrintText(prompt);
  Render();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m.keyboard.Discard();
  while (m.keyboard.Wait().empty() && !m.keyboard.AtEnd()) {
    m.keyboard.TakeWake();  // a resize: drawn again, still waiting
    Render();
  }
  m.screen.NewLine();
}

void ErrorReport(const RunTimeFault& fault) {
  Machine& m = M();
  if (m.screen.CursorCol() != 1) m.screen.NewLine();
  m.screen.PrintLine(ErrorReportText(fault.number, m.module_name, fault.where));
  WaitForLastKey("Press any key to return to system");
}

// A window of its own closes as the program ends: what the run said stays
// until a key is pressed. (The error report waits already.)
void HoldOwnWindow() {
  Machine& m = M();
  if (!ConsoleOfItsOwn()) return;
  if (m.screen.CursorCol() != 1) m.screen.NewLine();
  WaitForLastKey("Press any key to close this window.");
}

}  // namespace

TextScreen& Screen() {
  return M().screen;
}

void ClearScreen() {
  Machine& m = M();
  if (!m.display.Ansi()) Render();  // plain text: the old page goes out first
  m.screen.Clear();
  // A new page over one drawn goes out whole, when the program waits or has
  // worked on a while, not as a first part of it and then the rest. (The
  // first page shows as soon as it has a line.)
  if (m.last_render_ms > INT64_MIN / 2) m.last_render_ms = CoarseMilliseconds();
}
void SetColor(int fg) {
  M().screen.SetColor(fg);
}
void MoveCursor(int row, int col) {
  M().screen.MoveCursor(row, col);
}
void PrintText(std::string_view text) {
  Machine& m = M();
  m.screen.PrintText(text);
  RenderNowAndThen(m);
}
void PrintLine(std::string_view text) {
  Machine& m = M();
  m.screen.PrintLine(text);
  RenderNowAndThen(m);
}

bool ScreenDue() {
  return RenderDue(M());
}

std::string FormatNumber(std::int64_t n) {
  std::uint64_t magnitude =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // Every character is stored on its own: a loader prints a number for every
  // record, and reading back bytes that a copy or fill by the C library left
  // in wider stores stalls until those stores are done.
  std::string text(static_cast<std::size_t>(count) + 2, ' ');
  text[0] = n < 0 ? '-' : ' ';
  for (int i = 1; i <= count; ++i) text[i] = digits[count - i];
  text[count + 1] = ' ';
  return text;
}

bool PlainScreen() {
  return !M().display.Ansi();
}

void Beep() {
  Render();
  M().display.Bell();
}

namespace {

// Ctrl-L asks for the whole screen anew; it is still a key, which ends a
// wait for any key and which the menu passes over.
std::string Noted(Machine& m, std::string key) {
  if (key == "\x0c") m.display.RedrawAll();
  return key;
}

// Where the program waits for a key on a terminal too small for the screen:
// the size message until the terminal is large enough (the buffer keeps the
// screen, which is then drawn whole). Keys typed before the message showed
// are typed ahead and keep their place, as DOS's keyboard buffer keeps them;
// keys pressed at the message, which they cannot answer, are dropped. Input
// that ends meanwhile ends the run as Quit does.
void WaitForRoom(Machine& m) {
  if (!m.display.TooSmall()) return;
  m.keyboard.TakeTypedAhead();
  while (m.display.TooSmall()) {
    m.display.ShowSizeMessage();
    m.keyboard.SleepUntilWake();
    m.keyboard.TakeWake();
    if (m.keyboard.AtEnd()) EndRun();
  }
  m.keyboard.DropUnread();
}

}  // namespace

std::string PollKey() {
  Machine& m = M();
  if (m.screen.HasChanges() || m.keyboard.TakeWake()) Render();
  std::string k = m.keyboard.Poll();
  if (k.empty() && m.keyboard.AtEnd()) EndRun();
  return Noted(m, k);
}

std::string ReadKey() {
  Machine& m = M();
  for (;;) {
    // Drawn again after each wake: a resize shows the whole screen anew.
    Render();
    if (m.display.TooSmall()) {
      WaitForRoom(m);
      continue;
    }
    std::string k = m.keyboard.Wait();
    if (!k.empty()) return Noted(m, k);
    if (m.keyboard.AtEnd()) EndRun();
    m.keyboard.TakeWake();
  }
}

void WaitKey() {
  ReadKey();
}

std::string CommandTail() {
  return M().command_tail;
}

std::string TypedArguments() {
  return M().typed_arguments;
}

std::string MakeCommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (auto cr = tail.find('\r'); cr != std::string::npos) tail.resize(cr);
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  tail = UpperAscii(tail);
  return tail;
}

void EndRun(int exit_status) {
  throw EndOfRun{exit_status};
}

void RunCommand(std::string_view line) {
  if (line.size() > 124) RunTimeError(kIllegalFunctionCall);
  Machine& m = M();
  // COMSPEC, else the project's interpreter beside this program or in it.
  std::string comspec = ComspecInterpreter();
  std::vector<std::string> interpreter =
      !comspec.empty() ? std::vector<std::string>{comspec} : ProgramEntryCommand("dosshell");
  if (interpreter.empty()) RunTimeError(kIllegalFunctionCall);

  OpenSession();
  Render();
  ChildSetup setup;
  setup.argv = interpreter;
  setup.argv.insert(setup.argv.end(), {"/C", std::string(line)});
  CommandOutcome run = RunOnScreen(setup, m.screen, m.display, m.keyboard);
  // The command may have changed any directory: what comes next reads afresh.
  DropDirectoryIndex();
  m.last_render_ms = CoarseMilliseconds();
  m.ended_by_itself = run.start_error == 0 && run.ended_by_itself;
  m.interrupted = run.interrupted;
  int err = run.start_error;
  if (err != 0) RunTimeError(err == ENOMEM || err == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
}

bool CommandInterrupted() {
  return M().interrupted;
}

bool CommandEndedByItself() {
  return M().ended_by_itself && !M().interrupted;
}

void SetErrorTrap(ErrorTrap trap) {
  M().trap = trap;
}

int RunProgram(int argc, char** argv, const char* module_name, void (*main_routine)()) {
  Machine& m = M();
  m.module_name = module_name;
  m.command_tail = MakeCommandTail(argc, argv);
  for (int i = 1; i < argc; ++i) m.typed_arguments += (i > 1 ? " " : "") + std::string(argv[i]);

  // Colours reset, and the shell's prompt on a line of its own.
  SetSignalExitText(m.display.Ansi() ? "\x1b[0m\r\n" : "");
  IgnoreFileSizeSignal();
  EnterRawMode(STDIN_FILENO);
  if (m.display.Ansi()) m.keyboard.WakeOn(ResizeNoticeFd());

  int code = 0;
  try {
    try {
      main_routine();
      EndRun();
    } catch (const RunTimeFault& fault) {
      if (!m.trap) {
        ErrorReport(fault);
        code = 255;
      } else {
        ErrorTrap trap = m.trap;
        m.trap = nullptr;  // an error inside the trap is reported
        try {
          trap(fault.number);
          EndRun();
        } catch (const RunTimeFault& inner) {
          ErrorReport(inner);
          code = 255;
        }
      }
    }
  } catch (const EndOfRun& end) {
    code = end.exit_code;
  }
  if (code != 255) HoldOwnWindow();
  m.channels.CloseAll();
  // Whatever this run's own writers could not remove goes before it lets go.
  if (m.directory_held) RemoveWriterTemporaries();
  CloseSession();
  m.display.Finish(m.screen);
  RestoreTerminalMode();
  return code;
}

}  // namespace dos
