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
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "ascii.h"
#include "child_process.h"
#include "coarse_clock.h"
#include "directory_lock.h"
#include "dos_names.h"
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

namespace dos {

namespace {

// The one DOS machine of this process.
struct Machine {
  TextScreen screen;
  TerminalDisplay display{STDOUT_FILENO, CursorTerminal(STDOUT_FILENO), NoColourWanted()};
  Keyboard keyboard{STDIN_FILENO};
  FileChannels channels;
  std::string command_tail;
  std::string module_name = "PROGRAM";
  ErrorTrap trap = nullptr;
  std::int64_t last_render_ms = INT64_MIN / 2;  // CoarseMilliseconds of the last render
  bool interrupted = false;                     // Ctrl-C during the last command
  bool ended_by_itself = true;                  // the last command's interpreter exited
  DirectoryLock directory_lock = kNoDirectoryLock;
};

inline Machine& M() {
  static Machine m;
  return m;
}

void Render() {
  Machine& m = M();
  m.display.Render(m.screen);
  m.last_render_ms = CoarseMilliseconds();
}

// Progress shown while the program works: at most every 50 ms on a terminal.
// What the screen reports done is in the files by then: writes held back go
// out first.
void RenderNowAndThen(Machine& m) {
  if (!m.display.Ansi()) return;
  if (CoarseMilliseconds() - m.last_render_ms >= 50) {
    m.channels.FlushWrites();
    Render();
  }
}

// The commands of one run share what their interpreter keeps between them
// (dosshell: one DOSBox for the DOS tools) in a private directory of the run,
// named in DOSSHELL_SESSION and ended with the run.
std::string g_session;

void OpenSession() {
  if (!g_session.empty()) return;
  std::string name = MakePrivateDirectory("dosshell-session");
  if (name.empty()) return;
  std::string owner = name + "/owner", pid = std::to_string(::getpid());
  int fd = OpenNoWait(owner, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return;
  bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  ::close(fd);
  if (!written) return;
  g_session = name;
  SetEnvironment("DOSSHELL_SESSION", g_session);
}

// Asks the keeper of the session to end, waits a moment for it, and removes
// what is left.
void EndSession() {
  if (g_session.empty()) return;
  std::string end = g_session + "/end", dosbox = g_session + "/dosbox";
  int fd = OpenNoWait(end, O_WRONLY | O_CREAT, 0600);
  if (fd >= 0) ::close(fd);
  std::error_code ec;
  for (int i = 0; i < 300 && std::filesystem::symlink_status(HostPath(dosbox), ec).type() !=
                                 std::filesystem::file_type::not_found;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::filesystem::remove_all(HostPath(g_session), ec);
  g_session.clear();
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

void Beep() {
  Render();
  M().display.Bell();
}

std::string PollKey() {
  Machine& m = M();
  if (m.screen.HasChanges() || m.keyboard.TakeWake()) Render();
  std::string k = m.keyboard.Poll();
  if (k.empty() && m.keyboard.AtEnd()) EndRun();
  return k;
}

std::string ReadKey() {
  Machine& m = M();
  for (;;) {
    // Drawn again after each wake: a resize shows the whole screen anew.
    Render();
    std::string k = m.keyboard.Wait();
    if (!k.empty()) return k;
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
  m.display.PrepareForCommand(m.screen);
  RestoreTerminalMode();
  int err;
  {
    // As system() does: while the command runs, Ctrl-C is the command's business.
    InterruptsToCommand interrupts;
    pid_t pid;
    ChildSetup setup;
    setup.argv = interpreter;
    setup.argv.insert(setup.argv.end(), {"/C", std::string(line)});
    err = StartChild(setup, pid);
    m.ended_by_itself = err == 0 && WaitChild(pid).by_itself;
    m.interrupted = interrupts.Interrupted();
  }
  ResumeRawMode();
  if (err != 0) RunTimeError(err == ENOMEM || err == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);

  // The command wrote to the terminal itself: what it shows is no longer what
  // we drew, and our next text goes where the command left the cursor.
  std::optional<CursorReport> at;
  if (m.display.Ansi()) at = m.keyboard.QueryCursor(STDOUT_FILENO);
  m.display.CommandEnded(m.screen, at ? at->row : 0, at ? at->col : 0);
}

bool CommandInterrupted() {
  return M().interrupted;
}

bool CommandEndedByItself() {
  return M().ended_by_itself && !M().interrupted;
}

bool LockCurrentDirectory(int wait_ms) {
  Machine& m = M();
  if (m.directory_lock != kNoDirectoryLock) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  DirectoryLock lock;
  while (int err = TryLockDirectory(".", lock)) {
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  m.directory_lock = lock;  // let go when the process ends
  return true;
}

bool CurrentDirectoryLocked() {
  if (M().directory_lock != kNoDirectoryLock) return false;
  DirectoryLock lock;
  int err = TryLockDirectory(".", lock);
  if (err == 0) UnlockDirectory(lock);  // it was free: let go at once
  return err == EWOULDBLOCK;
}

void KillFile(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) RunTimeError(kFileNotFound);
  if (::unlink(f.path.c_str()) != 0) RunTimeError(ErrorFromErrno(errno));
}

void OpenInput(std::string_view name, int channel) {
  M().channels.OpenInput(name, channel);
}
void OpenOutput(std::string_view name, int channel) {
  M().channels.OpenOutput(name, channel);
}
void OpenBinary(std::string_view name, int channel) {
  M().channels.OpenBinary(name, channel);
}
void OpenHostFile(const std::string& host_path, int channel) {
  M().channels.OpenHostFile(host_path, channel);
}
std::string ReadAt(int channel, std::int64_t position, std::size_t count) {
  return M().channels.ReadAt(channel, position, count);
}
std::string ReadNext(int channel, std::size_t count) {
  return M().channels.ReadNext(channel, count);
}
std::size_t SkipNext(int channel, std::size_t count) {
  return M().channels.SkipNext(channel, count);
}
void WriteAt(int channel, std::int64_t position, std::string_view bytes) {
  M().channels.WriteAt(channel, position, bytes);
}
std::string_view PeekNext(int channel, std::size_t count) {
  return M().channels.Peek(channel, count);
}
std::size_t CopyBytes(int from, std::int64_t from_position, std::size_t count, int to,
                      std::int64_t to_position) {
  return M().channels.Copy(from, from_position, count, to, to_position);
}
bool LockChannel(int channel) {
  return M().channels.Lock(channel);
}
std::int64_t SolidLength(int channel) {
  return M().channels.SolidLength(channel);
}
bool ChannelChanged(int channel) {
  return M().channels.ChangedSinceOpen(channel);
}
void WriteTextLine(int channel, std::string_view text) {
  M().channels.WriteTextLine(channel, text);
}
void ReserveSpace(int channel, const std::vector<FileSpan>& spans) {
  M().channels.Reserve(channel, spans);
}
void CloseFile(int channel) {
  M().channels.Close(channel);
}
std::int64_t ChannelPosition(int channel) {
  return M().channels.Position(channel);
}
std::int64_t ChannelLength(int channel) {
  return M().channels.Length(channel);
}

void SetErrorTrap(ErrorTrap trap) {
  M().trap = trap;
}

int RunProgram(int argc, char** argv, const char* module_name, void (*main_routine)()) {
  Machine& m = M();
  m.module_name = module_name;
  m.command_tail = MakeCommandTail(argc, argv);

  // Colours reset and no scrolling region left behind (kept around it: the
  // cursor, which resetting the region would move).
  SetSignalExitText(m.display.Ansi() ? "\x1b"
                                       "7\x1b[r\x1b"
                                       "8\x1b[0m\r\n"
                                     : "");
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
  EndSession();
  m.display.Finish(m.screen);
  RestoreTerminalMode();
  return code;
}

}  // namespace dos
