// Shows a TextScreen on a file descriptor. On a terminal that can address its
// cursor: the 80x25 screen at the top-left corner, drawn with ANSI/VT
// sequences, only cells that differ from what the terminal shows. Every row
// reaches the terminal's scrollback once, when it leaves the view: a row that
// leaves the top of the screen (scrolled out or cleared away) is drawn on the
// terminal's top row and the terminal scrolled as a whole; nothing is ever
// erased over what was drawn. A terminal of fewer rows or columns shows what
// fits and follows the cursor down; where the program waits for a key on a terminal smaller than
// 80x24, the caller shows the size message instead (ShowSizeMessage). Not on such a terminal: the
// rows as plain text, one page at a time, no escape sequences.
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>

#include "terminal_size.h"
#include "text_screen.h"

namespace dos {

// The glyph of a PC character (code page 437) as UTF-8.
std::string Cp437Glyph(unsigned char ch);
// The same in the terminal's character set: UTF-8 when the locale's is, else
// ASCII with "?" for what ASCII lacks.
std::string TerminalGlyph(unsigned char ch);
// The SGR foreground number for a DOS colour 0..15.
int SgrForeground(int dos_colour);
// Whether fd is a terminal whose cursor can be addressed (TERM set, not "dumb").
bool CursorTerminal(int fd);
// NO_COLOR is set and not empty: no colours, only faint and bold.
bool NoColourWanted();
// Whether the terminal's characters are UTF-8 (the locale's character set).
bool Utf8Terminal();

class TerminalDisplay {
 public:
  // The smallest terminal the screen is shown on: 24 rows where the view
  // follows the cursor (POSIX), 25 on the Windows console.
  static const int kLeastRows;
  static constexpr int kLeastCols = 80;

  TerminalDisplay(int fd, bool ansi, bool no_colour = false)
      : fd_(fd), ansi_(ansi), no_colour_(no_colour) {}

  bool Ansi() const { return ansi_; }
  // Writes what changed on the screen since the last call, and places the cursor.
  void Render(TextScreen& screen);
  // Someone else (an outside command) has written to the terminal: forget what
  // it shows, so that cells written from now on are always sent.
  void Forget();
  // The next Render clears the terminal and draws every cell (after a stop
  // and fg, Ctrl-L, or a message written over the screen).
  void RedrawAll() { redraw_ = true; }
  // Whether the terminal is smaller than the least size (a plain display
  // never is).
  bool TooSmall() const;
  // The one-line message saying the size needed and the size now, written
  // over the screen (the buffer keeps it: the next Render draws it whole).
  void ShowSizeMessage();
  // Windows, where a command writes to the console itself: sets the console's
  // colours to the screen's current colour for it.
  void PrepareForCommand(const TextScreen& screen);
  // Windows: the command has ended with the console's cursor at row, col (0:
  // not known): the screen's cursor goes where that is on the screen.
  void CommandEnded(TextScreen& screen, int row, int col);
  // Leaves the terminal as the program leaves it: colours reset, cursor where
  // the screen's cursor is.
  void Finish(TextScreen& screen);
  void Bell();

 private:
  void RenderAnsi(TextScreen& screen);
  void RenderPlain(TextScreen& screen);
  std::string SizeMessage(TerminalSize now) const;
  TerminalSize CurrentSize() const;
  // Terminal rows and columns the screen has.
  int ViewRows() const;
  int ViewCols() const;
  std::string Sgr(int colour) const;
  std::string Move(int row, int col) const;  // screen row, shown at row - top_
  void Write(const std::string& s);
  // Where the terminal's cursor is (terminal row and column, 0: not known)
  // and the colour of its pen (-1: not known), while a frame is made.
  struct Pen {
    int row = 0, col = 0, colour = -1;
  };
  std::string FirstFrame(TerminalSize size);
  std::string ViewErased(TerminalSize size);
  void DrawRow(std::string& out, Pen& pen, int row, const Cell* cells, int cols);
  void ScrollOut(std::string& out, Pen& pen, int count, TerminalSize size);

  int fd_;
  bool ansi_;
  bool no_colour_;
  std::optional<TerminalSize> size_;  // as last drawn
  std::optional<TerminalSize> told_;  // the size the message on the terminal names
  int top_ = 0;                       // screen rows above the view (short terminals)
  bool foreign_ = false;              // a command wrote what the buffer does not hold
  bool redraw_ = false;               // the next Render draws everything
  bool started_ = false;              // the first frame has been drawn
  bool below_blank_ = false;          // a taller terminal's rows below the 25 are blank
  int cursor_row_ = 1;                // the screen row the terminal's cursor was left on
  // What the terminal shows (POSIX: by terminal row; Windows: by screen row).
  std::array<Cell, TextScreen::kRows * TextScreen::kCols> shown_{};
  std::bitset<TextScreen::kRows * TextScreen::kCols> known_;
};

}  // namespace dos
