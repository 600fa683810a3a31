// The console's size on Windows: its window, where the screen is drawn. Word
// of a change comes among the console's input events (WINDOW_BUFFER_SIZE_EVENT),
// which the keyboard turns into a wake of its Wait; there is no pipe.
#include "terminal_size.h"

#include <io.h>
#include <windows.h>

namespace dos {

std::optional<TerminalSize> QueryTerminalSize(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info))
    return std::nullopt;
  return TerminalSize{info.srWindow.Bottom - info.srWindow.Top + 1,
                      info.srWindow.Right - info.srWindow.Left + 1};
}

// The keyboard's own descriptor carries the notices: any descriptor that is
// not -1 asks it for them.
int ResizeNoticeFd() {
  return 0;
}

bool TakeResizeNotice() {
  return false;  // the keyboard's wake has said it
}

// A console program is never stopped and continued.
void RequestRedraw() {}

bool TakeRedrawRequest() {
  return false;
}

}  // namespace dos
