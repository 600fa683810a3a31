/*
 * Reports the terminal's size and passes on notices of resizes and redraw requests. The signal
 * handler writes a byte to a non-blocking pipe, whose read end can be polled; TakeResizeNotice
 * empties it. Redraw requests also set a flag, which TakeRedrawRequest clears. Until
 * ResizeNoticeFd has made the pipe, only the flag works.
 */
#include "terminal_size.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dos {

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_redraw = 0;

void OnResize(int) {
  int saved_errno = errno;
  ssize_t ignored = ::write(g_pipe[1], "", 1);  // a full pipe already says it
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

void RequestRedraw() {
  // Set before the byte is written, so that whoever the pipe wakes finds the request.
  g_redraw = 1;
  if (g_pipe[1] >= 0) OnResize(0);
}

bool TakeRedrawRequest() {
  bool wanted = g_redraw != 0;
  g_redraw = 0;
  return wanted;
}

std::optional<TerminalSize> QueryTerminalSize(int fd) {
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{ws.ws_row, ws.ws_col};
}

int ResizeNoticeFd() {
  static bool made = false;
  if (!made) {
    made = true;
    // Close-on-exec: outside commands get their own SIGWINCH, not our pipe.
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
      g_pipe[0] = g_pipe[1] = -1;
      return -1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnResize;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
  }
  return g_pipe[0];
}

bool TakeResizeNotice() {
  if (g_pipe[0] < 0) return false;
  bool any = false;
  char buf[64];
  ssize_t n;
  // Reads until the pipe is empty, so several resizes count as one notice.
  while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) any = true;
  return any;
}

}  // namespace dos
