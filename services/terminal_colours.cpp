// The colours of the display, the same on every system; the back ends
// are posix/terminal_display.cpp and win/terminal_display.cpp.
#include <cstdlib>

#include "terminal_display.h"

namespace dos {

bool NoColourWanted() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

int SgrForeground(int dos_colour) {
  static const int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // DOS: blue before red
  dos_colour &= 15;
  return (dos_colour < 8 ? 30 : 90) + kAnsiOrder[dos_colour & 7];
}

}  // namespace dos
