/*
 * Saves the terminal's settings once, at the first successful EnterRawMode, and switches between
 * them and a raw variant. Restoring and resuming rely on that saved copy and the raw flag, which
 * the exit and signal handlers share.
 */
#include "terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace dos {

namespace {

// Kept at file scope because the signal handlers need them.
int g_fd = -1;
bool g_saved = false;
bool g_raw = false;
struct termios g_normal;
const char* g_exit_text = "";

void RestoreFromHandler() {
  // TCSAFLUSH also drops typed input not yet read; RestoreTerminalMode keeps it.
  if (g_saved && g_raw) tcsetattr(g_fd, TCSAFLUSH, &g_normal);
  g_raw = false;
}

void OnFatalSignal(int sig) {
  RestoreFromHandler();
  if (g_exit_text[0] != '\0') {
    ssize_t ignored = write(STDOUT_FILENO, g_exit_text, std::strlen(g_exit_text));
    (void)ignored;
  }
  // With the default action back, the raised signal ends the process, so its parent sees a death
  // by that signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

void RestoreAtExit() { RestoreTerminalMode(); }

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  std::atexit(RestoreAtExit);
}

void ApplyRaw() {
  struct termios raw = g_normal;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(g_fd, TCSANOW, &raw) == 0) g_raw = true;
}

}  // namespace

void EnterRawMode(int fd) {
  if (!isatty(fd)) return;
  // Saving again while raw would record the raw settings as the normal ones.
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

bool InRawMode() { return g_raw; }

// Only the pointer is kept, so the text must stay valid until the program ends or another is set.
void SetSignalExitText(const char* text) { g_exit_text = text ? text : ""; }

}  // namespace dos
