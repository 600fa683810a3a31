// The terminal's size, and word of its changes: SIGWINCH writes one byte into
// a pipe, so that whoever sleeps in poll() on ResizeNoticeFd wakes and can
// look at the size again. The handler does nothing else. (On Windows the
// notices are console input events, and the keyboard's Wait wakes at them.)
#pragma once

#include <optional>

namespace dos {

struct TerminalSize {
  int rows;
  int cols;
  bool operator==(const TerminalSize&) const = default;
};

// The size of the terminal on fd; nullopt when fd is no terminal or tells none.
std::optional<TerminalSize> QueryTerminalSize(int fd);

// The read end of the resize pipe (non-blocking); the handler is installed at
// the first call. -1 when no pipe could be made.
int ResizeNoticeFd();
// Empties the pipe; true when a resize had been noticed.
bool TakeResizeNotice();

// Asks that the whole screen be drawn again (the program was continued after
// a stop: the terminal shows what the shell left on it). Safe in a signal
// handler; wakes whoever sleeps on ResizeNoticeFd.
void RequestRedraw();
// Whether a redraw was asked for since the last call.
bool TakeRedrawRequest();

}  // namespace dos
