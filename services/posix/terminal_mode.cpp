#include "terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "terminal_size.h"

namespace dos {

namespace {

// Kept at file scope because the signal handlers need them.
int g_fd = -1;
bool g_saved = false;
bool g_raw = false;
struct termios g_normal;
struct termios g_raw_settings;
const char* g_exit_text = "";

void RestoreFromHandler() {
  if (g_saved && g_raw) tcsetattr(g_fd, TCSAFLUSH, &g_normal);
  g_raw = false;
}

void OnFatalSignal(int sig) {
  RestoreFromHandler();
  if (g_exit_text[0] != '\0') {
    ssize_t ignored = write(STDOUT_FILENO, g_exit_text, std::strlen(g_exit_text));
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Continued after a stop (fg): raw mode comes back, or keys would wait for
// Enter and echo, and the screen is drawn again over what the shell left.
void OnContinue(int) {
  int saved_errno = errno;
  if (g_saved && g_raw) tcsetattr(g_fd, TCSANOW, &g_raw_settings);
  RequestRedraw();
  errno = saved_errno;
}

// Stopped with Ctrl-Z: the terminal goes back to the shell in its normal mode
// (a shell that does not set its own would be left with raw mode, where Enter
// never ends a line), and the program stops as it would without the handler.
void OnStop(int sig) {
  int saved_errno = errno;
  if (g_saved && g_raw) tcsetattr(g_fd, TCSANOW, &g_normal);
  if (g_exit_text[0] != '\0') {
    // The shell's "Stopped" line and prompt in the terminal's own colours.
    static const char kReset[] = "\x1b[0m";
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
  }
  struct sigaction dfl, ours;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);  // stops here until continued
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(sig, &ours, nullptr);
  if (g_saved && g_raw) tcsetattr(g_fd, TCSANOW, &g_raw_settings);
  errno = saved_errno;
}

void RestoreAtExit() {
  RestoreTerminalMode();
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  // SIGBUS: a file another program cuts short under one of our mappings.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) sigaction(sig, &sa, nullptr);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  std::atexit(RestoreAtExit);
}

bool g_keys_as_bytes = false;

void ApplyRaw() {
  struct termios raw = g_normal;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  if (g_keys_as_bytes) raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw_settings = raw;
  if (tcsetattr(g_fd, TCSANOW, &raw) == 0) g_raw = true;
}

}  // namespace

void EnterRawMode(int fd) {
  if (!isatty(fd)) return;
  if (!g_saved) {
    if (tcgetattr(fd, &g_normal) != 0) return;
    g_fd = fd;
    g_saved = true;
    InstallHandlers();
  }
  ApplyRaw();
}

void RestoreTerminalMode() {
  if (g_saved && g_raw) tcsetattr(g_fd, TCSANOW, &g_normal);
  g_raw = false;
}

void ResumeRawMode() {
  if (g_saved && !g_raw) ApplyRaw();
}

void InterruptKeysAsBytes(bool on) {
  g_keys_as_bytes = on;
  if (g_saved && g_raw) ApplyRaw();
}

void SetSignalExitText(const char* text) {
  g_exit_text = text ? text : "";
}

void IgnoreFileSizeSignal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dos
