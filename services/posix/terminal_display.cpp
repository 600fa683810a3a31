#include "terminal_display.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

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

}  // namespace

// The locale's character set, read once from the locale's name as the C
// library takes it (LC_ALL, else LC_CTYPE, else LANG; the part after the
// dot, up to any "@"), without loading the locale's files, which would cost
// more than a small run's whole work. The program's own locale stays "C".
bool Utf8Terminal() {
  static const bool utf8 = [] {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(var);
      if (value && *value) {
        name = value;
        break;
      }
    }
    if (!name) return false;
    std::string_view locale = name;
    std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view set = locale.substr(dot + 1);
    set = set.substr(0, set.find('@'));
    auto is = [set](std::string_view word) {
      return set.size() == word.size() && strncasecmp(set.data(), word.data(), set.size()) == 0;
    };
    return is("UTF-8") || is("UTF8");
  }();
  return utf8;
}

std::string TerminalGlyph(unsigned char ch) {
  if (Utf8Terminal()) return Cp437Glyph(ch);
  if (ch >= 32 && ch < 127) return std::string(1, static_cast<char>(ch));
  return ch == 0 || ch == 255 ? " " : "?";
}

bool CursorTerminal(int fd) {
  const char* term = std::getenv("TERM");
  return isatty(fd) != 0 && term && *term && std::string_view(term) != "dumb";
}

std::string TerminalDisplay::Move(int row, int col) const {
  std::string to = "\x1b[" + std::to_string(row - top_);
  if (col != 1) to += ";" + std::to_string(col);
  return to + "H";
}

std::string TerminalDisplay::Sgr(int colour) const {
  if (no_colour_) {
    // What the colours mean, without colours: dark grey is faint, the bright
    // colours are bold.
    colour &= 15;
    return colour == kDarkGrey ? "\x1b[0;2m" : colour > kDarkGrey ? "\x1b[0;1m" : "\x1b[0m";
  }
  return "\x1b[0;" + std::to_string(SgrForeground(colour)) + ";40m";
}

TerminalSize TerminalDisplay::CurrentSize() const {
  return QueryTerminalSize(fd_).value_or(TerminalSize{TextScreen::kRows, TextScreen::kCols});
}

int TerminalDisplay::ViewRows() const {
  return std::min(size_ ? size_->rows : TextScreen::kRows, TextScreen::kRows);
}

int TerminalDisplay::ViewCols() const {
  return std::min(size_ ? size_->cols : TextScreen::kCols, TextScreen::kCols);
}

bool TerminalDisplay::TooSmall() const {
  if (!ansi_) return false;
  TerminalSize now = CurrentSize();
  return now.rows < kLeastRows || now.cols < kLeastCols;
}

void TerminalDisplay::ShowSizeMessage() {
  TerminalSize now = CurrentSize();
  if (TakeRedrawRequest()) told_.reset();  // continued after a stop: the shell wrote over it
  if (told_ != now) Write("\x1b[0m\x1b[2J\x1b[H" + SizeMessage(now));
  told_ = now;
  redraw_ = true;
}

std::string Cp437Glyph(unsigned char ch) {
  if (ch < 32) return kLow[ch];
  if (ch >= 127) return kHigh[ch - 127];
  return std::string(1, static_cast<char>(ch));
}

void TerminalDisplay::Write(const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Non-blocking output the terminal is slow to take: wait until it
        // takes more, so that the frame goes out whole.
        struct pollfd out {
          fd_, POLLOUT, 0
        };
        ::poll(&out, 1, -1);
        continue;
      }
      // A vanished terminal is no reason to stop the work; what it did not
      // take counts as not drawn.
      known_.reset();
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TerminalDisplay::RenderAnsi(TextScreen& screen) {
  constexpr int kRows = TextScreen::kRows, kCols = TextScreen::kCols;
  TerminalSize size = CurrentSize();
  // Resized, continued after a stop, or a message over the screen: the
  // terminal shows what it likes of the old picture, so the whole screen is
  // drawn again.
  bool redraw = redraw_ || TakeRedrawRequest() || (size_ && size != *size_);
  redraw_ = false;
  told_.reset();
  size_ = size;
  const int view = ViewRows(), cols = ViewCols();
  if (!redraw) top_ = std::clamp(top_, 0, kRows - view);
  if (screen.CursorRow() <= top_) redraw = true;  // moved up out of the view

  TextScreen::Changes ch = screen.TakeChanges();
  std::string out;
  // A terminal that shows every cell as last drawn and nothing else since
  // (the area around the 25 rows as the last erase left it) takes a cleared
  // page as the cells that differ from what it shows.
  const bool all_known = known_.all() && !foreign_;
  // Erased cells take the default background on terminals without
  // background colour erase, so only blanks that have it anyway (no colours)
  // are left to the erase.
  bool blanks_erased = false;
  if (ch.cleared && all_known && !redraw) {
    ch.dirty.set();
  } else if (ch.cleared || redraw) {
    // A cleared page clears the whole terminal, so nothing of what was there
    // before shows beside or below the 80x25 area; then every cell is drawn.
    out += Sgr(screen.Colour()) + "\x1b[2J";
    blanks_erased = no_colour_;
    known_.reset();
    ch.dirty.set();
    foreign_ = false;
    top_ = std::max(0, screen.CursorRow() - view);
  } else {
    if (ch.scrolls > 0) {
      // Rows left the top of the screen: the terminal scrolls as a whole from
      // its bottom row, so that they go to its scrollback, whatever its height.
      int n = std::min(ch.scrolls, kRows);
      out += "\x1b[" + std::to_string(size.rows) + ";1H" + std::string(n, '\n');
      std::copy(shown_.begin() + n * kCols, shown_.end(), shown_.begin());
      known_ >>= n * kCols;
      // On a taller terminal the rows below the 25 moved up into them.
      if (size.rows > kRows)
        for (int i = (kRows - n) * kCols; i < kRows * kCols; ++i) ch.dirty.set(i);
    }
    // The view follows the cursor down: the terminal scrolls, and the rows
    // that come into view are drawn whole.
    int want = std::max(top_, screen.CursorRow() - view);
    if (want > top_) {
      out += Move(top_ + view, 1) + std::string(want - top_, '\n');
      int first_new = top_ + view + 1;
      top_ = want;
      for (int r = first_new; r <= top_ + view; ++r)
        for (int c = 1; c <= kCols; ++c) ch.dirty.set((r - 1) * kCols + (c - 1));
    }
  }
  int at_row = 0, at_col = 0, colour = -1;
  for (int i = 0; i < kRows * kCols; ++i) {
    if (!ch.dirty.test(i)) continue;
    int row = i / kCols + 1, col = i % kCols + 1;
    if (row <= top_ || row > top_ + view || col > cols) {
      known_.reset(i);  // not in view: drawn when it comes into view
      continue;
    }
    const Cell& cell = screen.At(row, col);
    if (known_.test(i) && shown_[i] == cell) continue;
    if (blanks_erased && TerminalGlyph(cell.ch) == " ") {
      shown_[i] = cell;
      known_.set(i);
      continue;
    }
    if (row == at_row && col > at_col && at_col != 0) {
      // Cells the terminal shows already up to this one: written again
      // where that is shorter than moving over them.
      std::string move = Move(row, col), over;
      int over_colour = colour;
      bool shorter = true;
      for (int c = at_col; c < col && shorter; ++c) {
        int k = (row - 1) * kCols + (c - 1);
        const Cell& same = screen.At(row, c);
        if (!known_.test(k) || !(shown_[k] == same)) {
          shorter = false;  // not known: moved over
          break;
        }
        if (same.colour != over_colour) {
          over_colour = same.colour;
          over += Sgr(over_colour);
        }
        over += TerminalGlyph(same.ch);
        shorter = over.size() <= move.size();
      }
      if (shorter) {
        out += over;
        colour = over_colour;
      } else {
        out += move;
      }
    } else if (row != at_row || col != at_col) {
      out += Move(row, col);
    }
    if (cell.colour != colour) {
      colour = cell.colour;
      out += Sgr(colour);
    }
    out += TerminalGlyph(cell.ch);
    shown_[i] = cell;
    known_.set(i);
    at_row = row;
    at_col = col < cols ? col + 1 : 0;
  }
  out += Move(screen.CursorRow(), std::min(screen.CursorCol(), cols));
  Write(out);
}

void TerminalDisplay::Finish(TextScreen& screen) {
  Render(screen);
  if (ansi_) Write("\x1b[0m" + Move(screen.CursorRow(), screen.CursorCol()));
}

void TerminalDisplay::Bell() {
  Write("\a");
}

}  // namespace dos
