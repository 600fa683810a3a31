// A command on a pseudo-terminal of the program's own, of the text screen's
// size. What the command writes is read here and interpreted by libvterm,
// which starts from what the screen shows (so the command's text continues
// where the program's left off), and whose cells are copied into the screen
// and drawn as the program's own text. A row that leaves the top of the
// emulated screen leaves the top of the text screen too: the display scrolls
// the terminal, so that the row reaches its scrollback. Nothing is asked of
// the real terminal.
#include "command_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos_wrap_feed.h"
#include "terminal_mode.h"
#include "terminal_size.h"

namespace dos {

namespace {

constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;

// The first code point of a UTF-8 text.
std::uint32_t FirstCodePoint(const std::string& s) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
  };
  if (s.empty()) return 0;
  std::uint32_t c = b(0);
  if (c < 0x80) return c;
  if (c < 0xE0 && s.size() >= 2) return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if (c < 0xF0 && s.size() >= 3) return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (s.size() >= 4)
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return 0;
}

// The PC character (code page 437) that shows a Unicode character, "?" for
// one the PC has not.
unsigned char PcCharacter(std::uint32_t code_point) {
  static const std::unordered_map<std::uint32_t, unsigned char> kTable = [] {
    std::unordered_map<std::uint32_t, unsigned char> t;
    for (int ch = 255; ch >= 1; --ch)
      t[FirstCodePoint(Cp437Glyph(static_cast<unsigned char>(ch)))] =
          static_cast<unsigned char>(ch);
    for (int ch = 32; ch < 127; ++ch)
      t[static_cast<std::uint32_t>(ch)] = static_cast<unsigned char>(ch);
    return t;
  }();
  if (code_point == 0 || code_point == static_cast<std::uint32_t>(-1)) return ' ';
  auto found = kTable.find(code_point);
  return found != kTable.end() ? found->second : '?';
}

// The PC colour of a cell's foreground: the sixteen indexed colours as the
// display sends them, bold making the dark ones bright; the terminal's
// default and anything else light grey.
std::uint8_t PcColourOf(const VTermScreenCell& cell) {
  static const int kFromAnsi[8] = {kBlack, kRed,     kGreen, kBrown,
                                   kBlue,  kMagenta, kCyan,  kLightGrey};
  if (!VTERM_COLOR_IS_INDEXED(&cell.fg)) return kLightGrey;
  int index = cell.fg.indexed.idx;
  if (index >= 16) return kLightGrey;
  int colour = kFromAnsi[index & 7] + (index >= 8 ? 8 : 0);
  if (cell.attrs.bold && colour < 8) colour += 8;
  return static_cast<std::uint8_t>(colour);
}

Cell CellOf(const VTermScreenCell& cell) {
  return Cell{PcCharacter(cell.chars[0]), PcColourOf(cell)};
}

// Hands keys (or the emulator's answers) to the command's terminal. What its
// full input buffer does not take now is dropped, as a terminal drops keys
// nobody reads: waiting for it would stop the reading of the command's
// output, and the command with it.
void WriteAll(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The pseudo-terminal of one command: its master side, and its terminal side
// held open here too, so that the master never reads as hung up while the
// command runs.
struct Pty {
  int master = -1;
  int held = -1;
  std::string name;
  ~Pty() {
    if (held >= 0) ::close(held);
    if (master >= 0) ::close(master);
  }
  bool Open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    char buf[128];
    if (::ptsname_r(master, buf, sizeof buf) != 0) return false;
    name = buf;
    held = ::open(buf, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0) return false;
    struct winsize ws {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    ::ioctl(master, TIOCSWINSZ, &ws);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }
};

// What the emulator's callbacks need.
struct Session {
  TextScreen& screen;
  TerminalDisplay& display;
  VTerm* vt = nullptr;
  VTermScreen* vts = nullptr;
  int master = -1;
};

void Answer(const char* s, size_t len, void* user) {
  WriteAll(static_cast<Session*>(user)->master, s, len);
}

// A row leaves the top: the text screen's top row takes it as it stands and
// scrolls out, so that the display hands it to the terminal's scrollback.
int PushLine(int cols, const VTermScreenCell* cells, void* user) {
  Session& s = *static_cast<Session*>(user);
  for (int c = 0; c < cols && c < kCols; ++c) s.screen.Put(1, c + 1, CellOf(cells[c]));
  s.screen.ScrollUp();
  return 1;
}

// The command's bell rings as the program's own.
int Bell(void* user) {
  static_cast<Session*>(user)->display.Bell();
  return 1;
}

// The emulator's cells and cursor into the text screen.
void CopyScreen(Session& s) {
  VTermScreenCell cell;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      if (vterm_screen_get_cell(s.vts, VTermPos{r, c}, &cell))
        s.screen.Put(r + 1, c + 1, CellOf(cell));
  VTermPos at;
  vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &at);
  s.screen.MoveCursor(at.row + 1, at.col + 1);
}

// The cursor where the screen has it, the pen in the screen's colour.
std::string CursorAndPen(const TextScreen& screen) {
  return "\x1b[" + std::to_string(screen.CursorRow()) + ";" + std::to_string(screen.CursorCol()) +
         "H\x1b[0;" + std::to_string(SgrForeground(screen.Colour())) + "m";
}

// The emulator starts from the screen as it is: every cell in its colour,
// the cursor where the screen has it, the pen in the screen's colour.
void Preload(VTerm* vt, const TextScreen& screen) {
  std::string in = "\x1b[0m\x1b[2J";
  for (int r = 1; r <= kRows; ++r) {
    in += "\x1b[" + std::to_string(r) + ";1H";
    int colour = -1;
    for (int c = 1; c <= kCols; ++c) {
      const Cell& cell = screen.At(r, c);
      if (cell.colour != colour) {
        colour = cell.colour;
        in += "\x1b[0;" + std::to_string(SgrForeground(colour)) + "m";
      }
      in += cell.ch == 0 ? std::string(" ") : Cp437Glyph(cell.ch);
    }
  }
  in += CursorAndPen(screen);
  vterm_set_utf8(vt, 1);
  vterm_input_write(vt, in.data(), in.size());
}

// One emulator for the commands of the run, and the cells it showed when the
// last of them ended: while the screen still shows just those, the next
// command starts from the emulator as it is, its modes reset as a new one's
// are, rather than from a new emulator given every cell again.
struct Emulator {
  VTerm* vt = nullptr;
  VTermScreen* vts = nullptr;
  std::vector<Cell> shown;  // row by row; empty: nothing known
  bool utf8 = false;
};
Emulator g_emulator;

std::vector<Cell> CellsOf(const TextScreen& screen) {
  std::vector<Cell> cells;
  cells.reserve(kRows * kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) cells.push_back(screen.At(r, c));
  return cells;
}

bool Shows(const TextScreen& screen, const std::vector<Cell>& cells) {
  if (cells.size() != static_cast<std::size_t>(kRows * kCols)) return false;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!(screen.At(r, c) == cells[static_cast<std::size_t>((r - 1) * kCols + c - 1)]))
        return false;
  return true;
}

// The emulator for the next command, starting from the screen as it is.
Emulator& EmulatorFor(const TextScreen& screen) {
  Emulator& e = g_emulator;
  bool utf8 = Utf8Terminal();
  if (e.vt != nullptr && e.utf8 == utf8 && Shows(screen, e.shown)) {
    // Modes, margins, character sets and the pen as a new emulator has them;
    // the cells stay.
    vterm_state_reset(vterm_obtain_state(e.vt), 0);
    std::string in = CursorAndPen(screen);
    vterm_input_write(e.vt, in.data(), in.size());
    return e;
  }
  if (e.vt == nullptr) {
    e.vt = vterm_new(kRows, kCols);
    e.vts = vterm_obtain_screen(e.vt);
    // A command's alternate screen is its own: the page comes back as it
    // leaves it, and nothing of it reaches the scrollback.
    vterm_screen_enable_altscreen(e.vts, 1);
  }
  vterm_screen_reset(e.vts, 1);
  Preload(e.vt, screen);
  vterm_set_utf8(e.vt, utf8 ? 1 : 0);
  e.utf8 = utf8;
  return e;
}

// The process group the terminal of the command has in the foreground, or
// the command's own.
pid_t CommandGroup(int master, pid_t pid) {
  pid_t group = ::tcgetpgrp(master);
  return group > 0 ? group : pid;
}

void SignalCommand(int master, pid_t pid, int sig) {
  pid_t group = CommandGroup(master, pid);
  ::kill(-group, sig);
  if (group != pid) ::kill(-pid, sig);
}

// Ctrl-Z: the command stops, then this program (the terminal goes back to
// the shell in its normal mode); at fg both go on and the screen is drawn
// again.
void SuspendRun(Session& s, pid_t pid) {
  SignalCommand(s.master, pid, SIGSTOP);
  s.display.Finish(s.screen);
  ::raise(SIGTSTP);
  SignalCommand(s.master, pid, SIGCONT);
  s.display.RedrawAll();
}

// Raw mode with the interrupt keys as bytes, for as long as the command runs.
struct KeysAsBytes {
  KeysAsBytes() { InterruptKeysAsBytes(true); }
  ~KeysAsBytes() { InterruptKeysAsBytes(false); }
  KeysAsBytes(const KeysAsBytes&) = delete;
  KeysAsBytes& operator=(const KeysAsBytes&) = delete;
};

CommandOutcome RunOnTerminal(const ChildSetup& setup) {
  CommandOutcome outcome;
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
  return outcome;
}

// The emulator's answers go to the command; its bell and the rows it
// scrolls out go to the screen.
void ConnectEmulator(Session& s) {
  vterm_output_set_callback(s.vt, Answer, &s);
  static const VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = nullptr,
      .bell = Bell,
      .resize = nullptr,
      .sb_pushline = PushLine,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(s.vts, &kCallbacks, &s);
}

// Up to `most` bytes of the command's output into the emulator and onto the
// screen: drawn after each read, so that the rows scrolled out meanwhile stay
// few.
void TakeOutput(Session& s, DosWrapFeed& wrap, bool utf8, std::size_t most) {
  char buf[4096];
  std::size_t taken = 0;
  while (taken < most) {
    ssize_t n = ::read(s.master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    wrap.Feed(s.vt, utf8, buf, static_cast<std::size_t>(n));
    taken += static_cast<std::size_t>(n);
    CopyScreen(s);
    s.display.Render(s.screen);
  }
}

// The keys typed meanwhile to the command, Ctrl-C and Ctrl-Z as signals;
// false when the keys have ended.
bool PassKeys(Session& s, pid_t pid, CommandOutcome& outcome) {
  unsigned char buf[256];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  const bool ended = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
  std::string to_command;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == 0x03) {  // Ctrl-C
      outcome.interrupted = true;
      SignalCommand(s.master, pid, SIGINT);
    } else if (buf[i] == 0x1a) {  // Ctrl-Z
      WriteAll(s.master, to_command.data(), to_command.size());
      to_command.clear();
      SuspendRun(s, pid);
    } else {
      to_command.push_back(static_cast<char>(buf[i]));
    }
  }
  WriteAll(s.master, to_command.data(), to_command.size());
  return !ended;
}

// The command's output, keys and the terminal's size changes followed until
// the command ends, and what it wrote before it ended taken.
void FollowCommand(Session& s, pid_t pid, bool utf8, InterruptsToCommand& interrupts,
                   CommandOutcome& outcome) {
  // Keys go to the command only from a terminal: keys given in a pipe or a
  // file are the program's.
  const bool keys = isatty(STDIN_FILENO) != 0;
  bool keys_ended = !keys;
  bool outside_interrupt_passed = false;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int resize = ResizeNoticeFd();

  DosWrapFeed wrap;
  auto take_output = [&](std::size_t most) { TakeOutput(s, wrap, utf8, most); };

  for (;;) {
    if (auto end = WaitChild(pid, std::chrono::milliseconds(0)); end.ended) {
      outcome.ended_by_itself = end.by_itself;
      break;
    }
    struct pollfd p[4] = {{s.master, POLLIN, 0},
                          {keys_ended ? -1 : STDIN_FILENO, POLLIN, 0},
                          {resize, POLLIN, 0},
                          {pidfd, POLLIN, 0}};
    int r = ::poll(p, 4, pidfd >= 0 ? 1000 : 20);
    if (interrupts.Interrupted() && !outside_interrupt_passed) {
      outside_interrupt_passed = true;
      outcome.interrupted = true;
      SignalCommand(s.master, pid, SIGINT);
    }
    if (r <= 0) continue;
    if (p[0].revents & POLLIN) take_output(64 * 1024);
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR) && !PassKeys(s, pid, outcome))
      keys_ended = true;
    if (p[2].revents & POLLIN) {
      TakeResizeNotice();
      s.display.Render(s.screen);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  // What the command wrote before it ended, and no more than that.
  take_output(1024 * 1024);
}

}  // namespace

CommandOutcome RunOnScreen(const ChildSetup& setup, TextScreen& screen, TerminalDisplay& display,
                           Keyboard&) {
  // Plain text: the command writes where the program does.
  if (!display.Ansi()) return RunOnTerminal(setup);
  Pty pty;
  if (!pty.Open()) {
    CommandOutcome outcome = RunOnTerminal(setup);
    display.RedrawAll();
    return outcome;
  }

  Emulator& emulator = EmulatorFor(screen);
  VTerm* vt = emulator.vt;
  Session s{screen, display, vt, emulator.vts, pty.master};
  // Until this command has ended, what the emulator shows is not known; then
  // it is what the screen shows.
  emulator.shown.clear();
  struct Note {
    Emulator& emulator;
    const TextScreen& screen;
    ~Note() {
      vterm_output_set_callback(emulator.vt, nullptr, nullptr);
      vterm_screen_set_callbacks(emulator.vts, nullptr, nullptr);
      emulator.shown = CellsOf(screen);
    }
  } note{emulator, screen};
  ConnectEmulator(s);

  CommandOutcome outcome;
  InterruptsToCommand interrupts;  // a SIGINT from outside is handed on too
  KeysAsBytes keys_as_bytes;
  ChildSetup on_pty = setup;
  on_pty.terminal = pty.name;
  pid_t pid;
  outcome.start_error = StartChild(on_pty, pid);
  if (outcome.start_error != 0) return outcome;

  FollowCommand(s, pid, emulator.utf8, interrupts, outcome);
  if (interrupts.Interrupted()) outcome.interrupted = true;
  display.Render(screen);
  return outcome;
}

}  // namespace dos
