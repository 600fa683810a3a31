// What the display does the same on every system: the colours and the plain
// text pages. The back ends are posix/terminal_display.cpp and
// win/terminal_display.cpp.
#include "terminal_display.h"

#include <cstdlib>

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

void TerminalDisplay::Render(TextScreen& screen) {
  if (ansi_) {
    RenderAnsi(screen);
  } else {
    RenderPlain(screen);
  }
}

void TerminalDisplay::RenderPlain(TextScreen& screen) {
  constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;
  TextScreen::Changes ch = screen.TakeChanges();
  if (ch.dirty.none()) return;
  int first = 0, last = 0;
  for (int r = 1; r <= kRows; ++r) {
    bool dirty = false;
    for (int c = 0; c < kCols && !dirty; ++c) dirty = ch.dirty.test((r - 1) * kCols + c);
    if (!dirty) continue;
    if (first == 0) first = r;
    last = r;
  }
  // After a clear the whole page is new; show it from the top, down to its last
  // row with text on it.
  if (ch.cleared) first = 1;
  // The columns of row r up to its last that is not a blank.
  auto text_end = [&](int r) {
    int end = kCols;
    while (end > 0 && screen.At(r, end).ch == ' ') --end;
    return end;
  };
  while (last >= first && text_end(last) == 0) --last;
  std::string out;
  for (int r = first; r <= last; ++r) {
    for (int c = 1, end = text_end(r); c <= end; ++c) {
      unsigned char glyph = screen.At(r, c).ch;
      if (glyph >= 32 && glyph < 127) {
        out += static_cast<char>(glyph);  // the same in every character set
      } else {
        out += TerminalGlyph(glyph);
      }
    }
    out += '\n';
  }
  Write(out);
}

void TerminalDisplay::Forget() {
  known_.reset();
}

std::string TerminalDisplay::SizeMessage(TerminalSize now) const {
  return "This needs a terminal of at least " + std::to_string(kLeastCols) + "x" +
         std::to_string(kLeastRows) + "; this one is " + std::to_string(now.cols) + "x" +
         std::to_string(now.rows) + ".";
}

}  // namespace dos
