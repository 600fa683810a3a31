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

std::string MoveTo(int row, int col) {
  std::string to = "\x1b[" + std::to_string(row);
  if (col != 1) to += ";" + std::to_string(col);
  return to + "H";
}

// Every mouse report a terminal may have been left sending, off.
const std::string kMouseOff = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l";

bool Blank(unsigned char ch) {
  return ch == ' ' || ch == 0;
}

// Two cells the terminal shows alike: the same character in the same colour,
// or two blanks, which show no foreground.
bool LooksSame(const Cell& a, const Cell& b) {
  if (Blank(a.ch) || Blank(b.ch)) return Blank(a.ch) && Blank(b.ch);
  return a == b;
}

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
  return MoveTo(row - top_, col);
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

const int TerminalDisplay::kLeastRows = 24;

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
  // Written over the screen and the rest erased after it, not cleared: a clear
  // would copy the screen into some terminals' scrollback.
  if (told_ != now) Write("\x1b[0m\x1b[H" + SizeMessage(now) + "\x1b[J");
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

// The terminal as the program finds it: the rows above the cursor's (the
// shell's, or the output of a command before this program) are scrolled into
// the scrollback from wherever the cursor is, and the rest, the cursor's row
// (blank after a command's last line) with it, is erased from the second cell
// on, which no terminal takes for a clear of the whole screen to be copied
// into its scrollback. Cells in colour are drawn whole: an erase
// leaves the default background on terminals without background colour erase.
std::string TerminalDisplay::FirstFrame(TerminalSize size) {
  known_.reset();
  below_blank_ = true;
  if (no_colour_) {
    shown_.fill(Cell{});
    known_.set();
  }
  return kMouseOff + "\r" + std::string(static_cast<std::size_t>(size.rows - 1), '\n') +
         Sgr(kLightGrey) + "\x1b[1;2H\x1b[J\x1b[2K";
}

// Before the view is drawn again: each of its rows erased whole (which also
// undoes the joins of rows that terminals make as they reflow a resized
// screen), and what is below it, but never the whole screen from its top
// left, which some terminals copy into their scrollback.
std::string TerminalDisplay::ViewErased(TerminalSize size) {
  known_.reset();
  below_blank_ = true;
  const int view = ViewRows();
  std::string out = Sgr(kLightGrey);
  for (int t = 1; t <= view; ++t) out += MoveTo(t, 1) + "\x1b[2K";
  if (size.rows > view) out += MoveTo(view + 1, 1) + "\x1b[J";
  if (no_colour_) {
    shown_.fill(Cell{});
    known_.set();
  }
  return out;
}

// The cells of one terminal row that do not show what they should, drawn.
void TerminalDisplay::DrawRow(std::string& out, Pen& pen, int row, const Cell* cells, int cols) {
  const int base = (row - 1) * TextScreen::kCols;
  for (int col = 1; col <= cols; ++col) {
    const int i = base + col - 1;
    const Cell& cell = cells[col - 1];
    if (known_.test(i) && LooksSame(shown_[i], cell)) continue;
    if (pen.row == row && pen.col != 0 && col > pen.col) {
      // The cells up to this one show what they should already: written
      // again where that is shorter than moving over them.
      std::string move = MoveTo(row, col), over;
      int colour = pen.colour;
      for (int c = pen.col; c < col && over.size() <= move.size(); ++c) {
        const Cell& same = cells[c - 1];
        if (!Blank(same.ch) && same.colour != colour) over += Sgr(colour = same.colour);
        over += TerminalGlyph(same.ch);
      }
      if (over.size() <= move.size()) {
        out += over;
        pen.colour = colour;
      } else {
        out += move;
      }
    } else if (pen.row != row || pen.col != col) {
      out += MoveTo(row, col);
    }
    if (cell.colour != pen.colour && !(Blank(cell.ch) && pen.colour >= 0))
      out += Sgr(pen.colour = cell.colour);
    out += TerminalGlyph(cell.ch);
    shown_[i] = cell;
    known_.set(i);
    pen.row = row;
    pen.col = col < cols ? col + 1 : 0;  // at the last column the next write wraps
  }
}

// count rows leave the top of the terminal for its scrollback: the terminal
// scrolls as a whole from its bottom row, whatever its height. The rows that
// come in at the bottom are blank in the pen's background, where terminals
// have background colour erase (xterm, VTE, konsole, tmux, the Linux console;
// not GNU screen unless told), so that a flood costs about its own bytes.
void TerminalDisplay::ScrollOut(std::string& out, Pen& pen, int count, TerminalSize size) {
  constexpr int kCols = TextScreen::kCols;
  const int view = ViewRows();
  if (pen.colour < 0) out += Sgr(pen.colour = kLightGrey);
  // To the bottom row by a move past it, which every terminal stops at its
  // last row: a terminal whose new size has not reached the program yet
  // still scrolls the rows just drawn.
  out += "\x1b[9999H" + std::string(static_cast<std::size_t>(count), '\n');
  pen.row = pen.col = 0;
  std::copy(shown_.begin() + count * kCols, shown_.begin() + view * kCols, shown_.begin());
  known_ >>= static_cast<std::size_t>(count * kCols);
  // On a taller terminal the rows below the 25 move up into them.
  const bool blank = size.rows <= view || below_blank_;
  for (int i = (view - count) * kCols; i < TextScreen::kRows * kCols; ++i) {
    shown_[i] = Cell{};
    known_.set(i, blank && i < view * kCols);
  }
}

void TerminalDisplay::RenderAnsi(TextScreen& screen) {
  constexpr int kRows = TextScreen::kRows;
  const TerminalSize size = CurrentSize();
  const bool resized = size_ && size != *size_;
  const int old_view = ViewRows();
  // Resized, continued after a stop, or a message over the screen: the
  // terminal shows what it likes of the old picture, so every cell of the
  // view is drawn again over it.
  const bool redraw = redraw_ || TakeRedrawRequest() || resized;
  redraw_ = false;
  told_.reset();
  size_ = size;
  TextScreen::Changes ch = screen.TakeChanges();
  const int view = ViewRows(), cols = ViewCols();
  std::string out;
  if (!started_) {
    out = FirstFrame(size);
    started_ = true;
  } else if (redraw) {
    out = ViewErased(size);
  }
  // The rows above the view are in the scrollback already. A terminal that
  // shrinks keeps its cursor in view by scrolling rows into its scrollback,
  // one that grows takes them back from it.
  int top = top_;
  if (resized) top = std::max(top_ - std::max(0, view - old_view), cursor_row_ - view);
  top = std::clamp(top, 0, kRows - view);
  // The rows that left the screen and then the screen's own rows follow one
  // another in the terminal: those that go above the view (it follows the
  // cursor down, and up where the cursor moves above it) are drawn on the
  // terminal's top rows and scrolled out, a view's height at a time.
  const int gone = static_cast<int>(ch.gone.size());
  int want = std::clamp(std::max(top - gone, screen.CursorRow() - view), 0, kRows - view);
  if (screen.CursorRow() <= want) want = screen.CursorRow() - 1;
  const int push = std::max(0, gone + want - top);
  auto row_of = [&](int j) { return j <= gone ? ch.gone[j - 1].data() : &screen.At(j - gone, 1); };
  Pen pen;
  if (!out.empty()) pen.colour = kLightGrey;
  for (int done = 0; done < push;) {
    const int count = std::min(push - done, view);
    for (int t = 1; t <= count; ++t) DrawRow(out, pen, t, row_of(top + done + t), cols);
    ScrollOut(out, pen, count, size);
    done += count;
  }
  top_ = want;
  for (int t = 1; t <= view; ++t) DrawRow(out, pen, t, &screen.At(top_ + t, 1), cols);
  out += Move(screen.CursorRow(), std::min(screen.CursorCol(), cols));
  cursor_row_ = screen.CursorRow();
  Write(out);
}

// The terminal as the shell wants it: the view's blanks after the last text of
// each row erased in the default colours (no area in voskar's background is
// left to a light terminal), the pen reset, mouse reporting off, the cursor
// where the screen has it.
void TerminalDisplay::Finish(TextScreen& screen) {
  Render(screen);
  if (!ansi_) return;
  std::string out = "\x1b[0m";
  const int cols = ViewCols();
  for (int t = 1; t <= ViewRows() && !no_colour_; ++t) {
    int last = cols;
    while (last > 0 && Blank(screen.At(top_ + t, last).ch)) --last;
    if (last < cols) out += MoveTo(t, last + 1) + "\x1b[K";
  }
  Write(out + kMouseOff + Move(screen.CursorRow(), std::min(screen.CursorCol(), cols)));
  known_.reset();
}

void TerminalDisplay::Bell() {
  Write("\a");
}

}  // namespace dos
