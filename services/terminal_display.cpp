#include "terminal_display.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dos {

namespace {

// Code page 437 glyphs for 0..31 and 127..255.
const char* const kLow[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                              "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                              "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
const char* const kHigh[129] = {
    "⌂", "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ",
    "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ",
    "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖",
    "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩",
    "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌",
    "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡",
    "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " "};

std::string Move(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string Sgr(int colour) {
  return "\x1b[0;" + std::to_string(SgrForeground(colour)) + ";40m";
}

}  // namespace

std::string Cp437Glyph(unsigned char ch) {
  if (ch < 32) return kLow[ch];
  if (ch >= 127) return kHigh[ch - 127];
  return std::string(1, static_cast<char>(ch));
}

int SgrForeground(int dos_colour) {
  static const int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // DOS: blue before red
  dos_colour &= 15;
  return (dos_colour < 8 ? 30 : 90) + kAnsiOrder[dos_colour & 7];
}

void TerminalDisplay::Write(const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a vanished terminal is no reason to stop the work
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TerminalDisplay::Render(TextScreen& screen) {
  if (ansi_) {
    RenderAnsi(screen);
  } else {
    RenderPlain(screen);
  }
}

void TerminalDisplay::RenderAnsi(TextScreen& screen) {
  constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;
  TextScreen::Changes ch = screen.TakeChanges();
  std::string out;
  if (ch.cleared) {
    // A cleared page clears the whole terminal, so nothing of what was there
    // before shows beside or below the 80x25 area; then every cell is drawn.
    out += Sgr(screen.Colour()) + "\x1b[2J";
    known_.reset();
  } else if (ch.scrolls > 0) {
    int n = std::min(ch.scrolls, kRows);
    // Scroll the 25 rows only, so that a taller terminal keeps the rest.
    out +=
        "\x1b[1;" + std::to_string(kRows) + "r" + Move(kRows, 1) + std::string(n, '\n') + "\x1b[r";
    std::copy(shown_.begin() + n * kCols, shown_.end(), shown_.begin());
    known_ >>= n * kCols;
  }
  int at_row = 0, at_col = 0, colour = -1;
  for (int i = 0; i < kRows * kCols; ++i) {
    if (!ch.dirty.test(i)) continue;
    int row = i / kCols + 1, col = i % kCols + 1;
    const Cell& cell = screen.At(row, col);
    if (known_.test(i) && shown_[i] == cell) continue;
    if (row != at_row || col != at_col) out += Move(row, col);
    if (cell.colour != colour) {
      colour = cell.colour;
      out += Sgr(colour);
    }
    out += Cp437Glyph(cell.ch);
    shown_[i] = cell;
    known_.set(i);
    at_row = row;
    at_col = col < kCols ? col + 1 : 0;
  }
  out += Move(screen.CursorRow(), screen.CursorCol());
  Write(out);
}

void TerminalDisplay::RenderPlain(TextScreen& screen) {
  constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;
  TextScreen::Changes ch = screen.TakeChanges();
  int first = 0, last = 0;
  for (int r = 1; r <= kRows; ++r) {
    bool dirty = false;
    for (int c = 0; c < kCols && !dirty; ++c) dirty = ch.dirty.test((r - 1) * kCols + c);
    if (!dirty) continue;
    if (first == 0) first = r;
    last = r;
  }
  if (first == 0) return;
  // After a clear the whole page is new; show it from the top, down to its last
  // row with text on it.
  if (ch.cleared) first = 1;
  auto trimmed = [&](int r) {
    std::string t = screen.RowText(r);
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  };
  while (last >= first && trimmed(last).empty()) --last;
  std::string out;
  for (int r = first; r <= last; ++r) {
    for (unsigned char c : trimmed(r)) out += Cp437Glyph(c);
    out += '\n';
  }
  Write(out);
}

void TerminalDisplay::Forget() {
  known_.reset();
}

void TerminalDisplay::PrepareForCommand(const TextScreen& screen) {
  if (ansi_) Write(Sgr(screen.Colour()));
}

void TerminalDisplay::Finish(TextScreen& screen) {
  Render(screen);
  if (ansi_) Write("\x1b[0m" + Move(screen.CursorRow(), screen.CursorCol()));
}

void TerminalDisplay::Bell() {
  Write("\a");
}

}  // namespace dos
