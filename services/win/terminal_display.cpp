// The screen on Windows. On a console: the 80x25 area at the top-left corner
// of the console window, written as character cells through the Console API
// (no escape sequences, which not every console reads), only cells that
// changed; the whole area again when the window changes size. Not on a
// console: the rows as plain text, as on POSIX.
#include "terminal_display.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <vector>

namespace dos {

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The wide character of a PC character: Windows' own code page 437, with
// glyphs for the control characters.
wchar_t GlyphOf(unsigned char ch) {
  if (ch == 0 || ch == 255) return L' ';
  if (ch == 127) return 0x2302;  // ⌂
  char in = static_cast<char>(ch);
  wchar_t out = L'?';
  MultiByteToWideChar(437, MB_USEGLYPHCHARS, &in, 1, &out, 1);
  return out;
}

// The top-left corner of the console window, and whether out is a console.
bool Origin(HANDLE out, COORD& origin, CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (!GetConsoleScreenBufferInfo(out, &info)) return false;
  origin = {info.srWindow.Left, info.srWindow.Top};
  return true;
}

// The console attribute of a DOS colour; without colours (NO_COLOR) grey,
// with dark grey and white for what dark grey and the bright colours mean.
WORD AttributeOf(int colour, bool no_colour) {
  colour &= 15;
  if (no_colour)
    colour = colour == kDarkGrey ? kDarkGrey : colour > kDarkGrey ? kWhite : kLightGrey;
  return static_cast<WORD>(colour);
}

// The console position of the screen's cursor, kept inside the window: a
// cursor set outside it would move the window, and the screen with it.
COORD CursorAt(HANDLE out, const TextScreen& screen) {
  COORD origin{0, 0};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!Origin(out, origin, info)) info.srWindow = {0, 0, 79, 24};
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  int cols = info.srWindow.Right - info.srWindow.Left + 1;
  return COORD{static_cast<SHORT>(origin.X + std::min(screen.CursorCol(), cols) - 1),
               static_cast<SHORT>(origin.Y + std::min(screen.CursorRow(), rows) - 1)};
}

}  // namespace

std::string Cp437Glyph(unsigned char ch) {
  if (ch >= 32 && ch < 127) return std::string(1, static_cast<char>(ch));
  wchar_t w = GlyphOf(ch);
  char out[8];
  int n = WideCharToMultiByte(CP_UTF8, 0, &w, 1, out, sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<std::size_t>(n > 0 ? n : 0));
}

// The programs' code page is UTF-8 (the manifest), on the console and in
// pipes alike.
std::string TerminalGlyph(unsigned char ch) {
  return Cp437Glyph(ch);
}

// Any console: its cells are written through the Console API, whatever TERM says.
bool CursorTerminal(int fd) {
  DWORD mode;
  return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

void TerminalDisplay::Write(const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    int n = _write(fd_, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 20)));
    if (n <= 0) return;  // a vanished console is no reason to stop the work
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

namespace {

// Clears the whole console window, so that nothing of what was there shows
// beside or below the 80x25 area.
void ClearWindow(HANDLE out, const CONSOLE_SCREEN_BUFFER_INFO& info, WORD attr) {
  DWORD cells = static_cast<DWORD>(info.srWindow.Right - info.srWindow.Left + 1);
  for (SHORT y = info.srWindow.Top; y <= info.srWindow.Bottom; ++y) {
    DWORD done;
    COORD at{info.srWindow.Left, y};
    FillConsoleOutputCharacterW(out, L' ', cells, at, &done);
    FillConsoleOutputAttribute(out, attr, cells, at, &done);
  }
}

// Moves rows n+1..25 of the area at origin to its top and blanks the rows
// they leave. (The destination stays inside the window: not every console
// takes one above it.)
void ScrollArea(HANDLE out, COORD origin, int n, WORD attr) {
  constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;
  SMALL_RECT area{origin.X, origin.Y, static_cast<SHORT>(origin.X + kCols - 1),
                  static_cast<SHORT>(origin.Y + kRows - 1)};
  SMALL_RECT moved = area;
  moved.Top = static_cast<SHORT>(origin.Y + n);
  CHAR_INFO blank;
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = attr;
  if (n < kRows) ScrollConsoleScreenBufferW(out, &moved, &area, origin, &blank);
  for (int r = kRows - n; r < kRows; ++r) {
    DWORD done;
    COORD at{origin.X, static_cast<SHORT>(origin.Y + r)};
    FillConsoleOutputCharacterW(out, L' ', kCols, at, &done);
    FillConsoleOutputAttribute(out, attr, kCols, at, &done);
  }
}

}  // namespace

// The console counterpart of the ANSI drawing: DOS colours are the console's
// own attributes (blue 1, green 2, red 4, bright 8).
void TerminalDisplay::RenderAnsi(TextScreen& screen) {
  constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;
  HANDLE out = HandleOf(fd_);
  COORD origin;
  CONSOLE_SCREEN_BUFFER_INFO info;
  TextScreen::Changes ch = screen.TakeChanges();
  if (!Origin(out, origin, info)) return;
  TerminalSize window{info.srWindow.Bottom - info.srWindow.Top + 1,
                      info.srWindow.Right - info.srWindow.Left + 1};
  // Resized: the console keeps what it likes of the old picture, so the whole
  // area is drawn again, unless a command's output is on it that only the
  // console holds.
  // A window smaller than the screen shows what fits of it.
  bool redraw = redraw_ || (size_ && window != *size_ && !foreign_);
  redraw_ = false;
  told_.reset();
  size_ = window;
  if (ch.cleared || redraw) {
    ch.dirty.set();
    foreign_ = false;
    ClearWindow(out, info, AttributeOf(screen.Colour(), no_colour_));
    known_.reset();
  } else if (ch.scrolls > 0) {
    int n = std::min(ch.scrolls, kRows);
    ScrollArea(out, origin, n, AttributeOf(screen.Colour(), no_colour_));
    std::copy(shown_.begin() + n * kCols, shown_.end(), shown_.begin());
    known_ >>= n * kCols;
  }
  // Each run of changed cells on a row goes out in one call.
  std::vector<CHAR_INFO> run;
  for (int row = 1; row <= kRows; ++row) {
    int col = 1;
    while (col <= kCols) {
      int i = (row - 1) * kCols + (col - 1);
      const Cell& cell = screen.At(row, col);
      if (!ch.dirty.test(i) || (known_.test(i) && shown_[i] == cell)) {
        ++col;
        continue;
      }
      int first = col;
      run.clear();
      while (col <= kCols) {
        int j = (row - 1) * kCols + (col - 1);
        const Cell& c = screen.At(row, col);
        if (!ch.dirty.test(j) || (known_.test(j) && shown_[j] == c)) break;
        CHAR_INFO ci;
        ci.Char.UnicodeChar = GlyphOf(c.ch);
        ci.Attributes = AttributeOf(c.colour, no_colour_);
        run.push_back(ci);
        shown_[j] = c;
        known_.set(j);
        ++col;
      }
      COORD size{static_cast<SHORT>(run.size()), 1};
      SMALL_RECT where{
          static_cast<SHORT>(origin.X + first - 1), static_cast<SHORT>(origin.Y + row - 1),
          static_cast<SHORT>(origin.X + col - 2), static_cast<SHORT>(origin.Y + row - 1)};
      WriteConsoleOutputW(out, run.data(), size, COORD{0, 0}, &where);
    }
  }
  SetConsoleCursorPosition(out, CursorAt(out, screen));
}

const int TerminalDisplay::kLeastRows = 25;

TerminalSize TerminalDisplay::CurrentSize() const {
  return QueryTerminalSize(fd_).value_or(TerminalSize{TextScreen::kRows, TextScreen::kCols});
}

bool TerminalDisplay::TooSmall() const {
  if (!ansi_) return false;
  TerminalSize now = CurrentSize();
  return now.rows < kLeastRows || now.cols < kLeastCols;
}

// The message over the whole window, written again at each change of its
// size; the next Render draws the screen whole.
void TerminalDisplay::ShowSizeMessage() {
  HANDLE out = HandleOf(fd_);
  TerminalSize now = CurrentSize();
  COORD origin;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (told_ != now && Origin(out, origin, info)) {
    DWORD cells = static_cast<DWORD>(info.srWindow.Right - info.srWindow.Left + 1), done;
    for (SHORT y = info.srWindow.Top; y <= info.srWindow.Bottom; ++y) {
      FillConsoleOutputCharacterW(out, L' ', cells, COORD{info.srWindow.Left, y}, &done);
      FillConsoleOutputAttribute(out, kLightGrey, cells, COORD{info.srWindow.Left, y}, &done);
    }
    SetConsoleCursorPosition(out, origin);
    SetConsoleTextAttribute(out, kLightGrey);
    Write(SizeMessage(now));
    told_ = now;
  }
  redraw_ = true;
}

// A command's text takes the console's current attribute.
void TerminalDisplay::PrepareForCommand(const TextScreen& screen) {
  if (!ansi_) return;
  SetConsoleTextAttribute(HandleOf(fd_), AttributeOf(screen.Colour(), no_colour_));
  foreign_ = true;
}

// What the command wrote is on the console only; the screen's cursor goes
// where the command left the console's.
void TerminalDisplay::CommandEnded(TextScreen& screen, int row, int col) {
  if (!ansi_) return;
  Forget();
  if (row > 0) screen.MoveCursor(row, col);
  SetConsoleCursorPosition(HandleOf(fd_), CursorAt(HandleOf(fd_), screen));
}

void TerminalDisplay::Finish(TextScreen& screen) {
  Render(screen);
  if (ansi_) SetConsoleTextAttribute(HandleOf(fd_), kLightGrey);
}

void TerminalDisplay::Bell() {
  Write("\a");  // the console sounds it
}

}  // namespace dos
