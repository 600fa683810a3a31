// Shows a TextScreen on a file descriptor. On a terminal: the 80x25 area at the
// top-left corner, drawn with ANSI/VT sequences, only cells that changed. Not on
// a terminal: the rows as plain text, one page at a time, no escape sequences.
#pragma once

#include <array>
#include <bitset>
#include <string>

#include "text_screen.h"

namespace dos {

// The glyph of a PC character (code page 437) as UTF-8.
std::string Cp437Glyph(unsigned char ch);
// The SGR foreground number for a DOS colour 0..15.
int SgrForeground(int dos_colour);

class TerminalDisplay {
 public:
  TerminalDisplay(int fd, bool ansi) : fd_(fd), ansi_(ansi) {}

  bool Ansi() const { return ansi_; }
  // Writes what changed on the screen since the last call, and places the cursor.
  void Render(TextScreen& screen);
  // Someone else (an outside command) has written to the terminal: forget what
  // it shows, so that cells written from now on are always sent.
  void Forget();
  // Sets the terminal's colours to the screen's current colour, for a command
  // that writes in our place.
  void PrepareForCommand(const TextScreen& screen);
  // Leaves the terminal as the program leaves it: colours reset, cursor where
  // the screen's cursor is.
  void Finish(TextScreen& screen);
  void Bell();

 private:
  void RenderAnsi(TextScreen& screen);
  void RenderPlain(TextScreen& screen);
  void Write(const std::string& s);

  int fd_;
  bool ansi_;
  std::array<Cell, TextScreen::kRows * TextScreen::kCols> shown_{};
  std::bitset<TextScreen::kRows * TextScreen::kCols> known_;
};

}  // namespace dos
