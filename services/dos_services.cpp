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

// The one DOS machine of this process.
struct Machine {
  TextScreen screen;
  TerminalDisplay display{STDOUT_FILENO, CursorTerminal(STDOUT_FILENO), NoColourWanted()};
  Keyboard keyboard{STDIN_FILENO};
  FileChannels channels;
  std::string command_tail;
  std::string typed_arguments;
  std::string module_name = "PROGRAM";
  ErrorTrap trap = nullptr;
  std::int64_t last_render_ms = INT64_MIN / 2;  // CoarseMilliseconds of the last render
  bool interrupted = false;                     // Ctrl-C during the last command
  bool ended_by_itself = true;                  // the last command's interpreter exited
  DirectoryLock directory_lock = kNoDirectoryLock;
  bool directory_held = false;  // the lock taken, or a file system without locks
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
// the size message, the keys left unread, until the terminal is large enough
// (the buffer keeps the screen, which is then drawn whole). Input that ends
// meanwhile ends the run as Quit does.
void WaitForRoom(Machine& m) {
  while (m.display.TooSmall()) {
    m.display.ShowSizeMessage();
    m.keyboard.SleepUntilWake();
    m.keyboard.TakeWake();
    if (m.keyboard.AtEnd()) EndRun();
  }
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

namespace {

// Whether a host name is one the whole-file writer gives its temporaries:
// ".~", the target's name, the mark, six letters or digits.
bool WriterTemporary(const std::string& name) {
  const std::string mark = kTemporaryMark;
  if (name.size() < 3 + mark.size() + 6 || name.compare(0, 2, ".~") != 0) return false;
  std::size_t at = name.size() - 6 - mark.size();
  if (name.compare(at, mark.size(), mark) != 0) return false;
  for (std::size_t i = at + mark.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; nothing else makes such names, and no one else writes
// here while the directory is held. Only the user's own plain files go; a
// directory that keeps its entries (read-only) keeps them silently.
void RemoveWriterTemporaries() {
  for (const std::string& name : ListDirectory(".")) {
    if (!WriterTemporary(name) || !OwnFileAt(name)) continue;
    std::error_code ec;
    std::filesystem::remove(HostPath(name), ec);
  }
}

// A file system that keeps no such locks (some network mounts).
bool LocksUnsupported(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

}  // namespace

bool LockCurrentDirectory(int wait_ms) {
  Machine& m = M();
  if (m.directory_held) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  DirectoryLock lock = kNoDirectoryLock;
  while (int err = TryLockDirectory(".", lock)) {
    if (LocksUnsupported(err)) {
      lock = kNoDirectoryLock;
      break;
    }
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  m.directory_lock = lock;  // let go when the process ends
  m.directory_held = true;
  // What the run proves from here on is read under the lock.
  DropDirectoryIndex();
  RemoveWriterTemporaries();
  DropDirectoryIndex();
  return true;
}

void ClearStaleTemporaries() {
  Machine& m = M();
  if (m.directory_held) return;
  DirectoryLock lock = kNoDirectoryLock;
  // Held by another run, its temporaries may be in the making.
  if (TryLockDirectory(".", lock) != 0) return;
  RemoveWriterTemporaries();
  UnlockDirectory(lock);
  DropDirectoryIndex();
}

bool CurrentDirectoryLocked() {
  if (M().directory_lock != kNoDirectoryLock) return false;
  DirectoryLock lock;
  int err = TryLockDirectory(".", lock);
  if (err == 0) UnlockDirectory(lock);  // it was free: let go at once
  return err == EWOULDBLOCK;
}

std::int64_t FileLength(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) return -1;
  std::error_code ec;
  std::filesystem::path path = HostPath(f.path);
  if (!std::filesystem::is_regular_file(path, ec)) return -1;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string FileDigest(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) return {};
  int fd = OpenToRead(f.path);
  if (fd < 0) RunTimeError(ErrorFromErrno(errno));
  // 64-bit words folded by multiplication: fast, and any change of a byte
  // or of the length changes the digest but for chance.
  std::uint64_t h = 0x9e3779b97f4a7c15u, length = 0;
  // One buffer for the life of the program, small enough to stay in the
  // cache: a run takes many digests, and a new large buffer each time would
  // cost its pages anew. Not cleared first: only the bytes read are looked at.
  constexpr std::size_t kBufSize = 64 * 1024;
  static const std::unique_ptr<char[]> buf(new char[kBufSize]);
  for (;;) {
    std::int64_t got = ReadAtOffset(fd, buf.get(), kBufSize, static_cast<std::int64_t>(length));
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      RunTimeError(ErrorFromErrno(err));
    }
    if (got == 0) break;
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t whole = n / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, buf.get() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdu;
      h ^= h >> 32;
    }
    for (std::size_t i = whole; i < n; ++i) {
      h = (h ^ static_cast<unsigned char>(buf[i])) * 0xc4ceb9fe1a85ec53u;
      h ^= h >> 29;
    }
    length += n;
  }
  ::close(fd);
  h ^= length * 0x9e3779b97f4a7c15u;
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%llu", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(length));
  return text;
}

std::optional<std::string> ReadSmallFile(std::string_view name, std::size_t limit) {
  std::int64_t length = FileLength(name);
  if (length < 0 || static_cast<std::uint64_t>(length) > limit) return std::nullopt;
  HostFile f = ResolveFile(name);
  WholeRead read = ReadWholeFile(f.path);
  if (read.error != 0 || read.bytes.size() > limit) return std::nullopt;
  return std::move(read.bytes);
}

bool NameTaken(std::string_view name) {
  return ResolveFile(name).exists;
}

bool FileIsLinked(std::string_view name) {
  HostFile f = ResolveFile(name);
  return f.exists && LinkedEntry(f.path);
}

int FileInPlaceRefusal(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) return ENOENT;
  return InPlaceRefusal(f.path);
}

int DirectoryTakesNewFiles() {
  WholeFile probe;
  int err = probe.Begin(ResolveFile("VOSKAR.$$$").path);
  probe.Abandon();
  return err;
}

void MakeDurable(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    HostFile f = ResolveFile(name);
    if (!f.exists) continue;
    if (int err = SyncFile(f.path)) RunTimeError(ErrorFromErrno(err));
  }
  if (int err = SyncDirectory(".")) RunTimeError(ErrorFromErrno(err));
}

void KillFile(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) RunTimeError(kFileNotFound);
  DropDirectoryIndex();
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
void OpenBinaryToRead(std::string_view name, int channel) {
  M().channels.OpenBinaryToRead(name, channel);
}
bool OpenBinaryOfItsOwn(std::string_view name, int channel) {
  return M().channels.OpenBinaryOfItsOwn(name, channel);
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
bool ChannelShortened(int channel) {
  return M().channels.Shortened(channel);
}
void WriteTextLine(int channel, std::string_view text) {
  M().channels.WriteTextLine(channel, text);
}
void ReserveSpace(int channel, const std::vector<FileSpan>& spans) {
  M().channels.Reserve(channel, spans);
}
void SyncChannel(int channel) {
  M().channels.Sync(channel);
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
