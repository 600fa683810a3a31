// Shows a TextScreen on a file descriptor. On a terminal that can address its
// cursor: the 80x25 screen at the top-left corner, drawn with ANSI/VT
// sequences, only cells that changed. A terminal of 24 rows shows 24 of the 25
// rows and follows the cursor, scrolling, so that nothing printed is lost; a
// smaller one shows what size is needed until it is resized. Not on such a
// terminal: the rows as plain text, one page at a time, no escape sequences.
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

class TerminalDisplay {
 public:
  // The smallest terminal the screen is shown on.
  static constexpr int kLeastRows = 24;
  static constexpr int kLeastCols = 80;

  TerminalDisplay(int fd, bool ansi, bool no_colour = false)
      : fd_(fd), ansi_(ansi), no_colour_(no_colour) {}

  bool Ansi() const { return ansi_; }
  // Writes what changed on the screen since the last call, and places the cursor.
  void Render(TextScreen& screen);
  // Someone else (an outside command) has written to the terminal: forget what
  // it shows, so that cells written from now on are always sent.
  void Forget();
  // Sets the terminal's colours to the screen's current colour, for a command
  // that writes in our place; on a terminal of 25 rows or more its output
  // scrolls within the 25.
  void PrepareForCommand(const TextScreen& screen);
  // The command has ended with the terminal's cursor at row, col (0: not
  // known): the screen's cursor goes where that is on the screen.
  void CommandEnded(TextScreen& screen, int row, int col);
  // Leaves the terminal as the program leaves it: colours reset, cursor where
  // the screen's cursor is.
  void Finish(TextScreen& screen);
  void Bell();

 private:
  void RenderAnsi(TextScreen& screen);
  void RenderPlain(TextScreen& screen);
  // Until the terminal is large enough: the message, redrawn at each resize.
  TerminalSize WaitForRoom(TerminalSize now);
  TerminalSize CurrentSize() const;
  // Terminal rows the screen has, and the first screen row shown (0-based).
  int ViewRows() const;
  std::string Sgr(int colour) const;
  std::string Move(int row, int col) const;  // screen row, shown at row - top_
  void Write(const std::string& s);

  int fd_;
  bool ansi_;
  bool no_colour_;
  std::optional<TerminalSize> size_;  // as last drawn
  int top_ = 0;                       // screen rows above the view (24-row terminals)
  bool foreign_ = false;              // a command wrote what the buffer does not hold
  std::array<Cell, TextScreen::kRows * TextScreen::kCols> shown_{};
  std::bitset<TextScreen::kRows * TextScreen::kCols> known_;
};

}  // namespace dos
