// How command_screen.cpp feeds a command's output to libvterm: with the wrap of the
// DOS console.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <string>

#include "text_screen.h"

namespace dos {

// The command's output into the emulator with the DOS console's wrap: a
// character written in the last column moves the cursor to the next row with
// it (libvterm, as xterm, waits for the next character), so that a line of
// exactly 80 characters and its CR LF leave an empty row. The move is made
// when a CR or LF comes next (a character wraps by itself), and not before a
// control sequence, so that a program that draws its screen by cursor
// addressing, its last cell included, finds the terminal it expects. What is
// text and what is a control sequence is followed here as far as that needs.
class DosWrapFeed {
 public:
  void Feed(VTerm* vt, bool utf8, const char* p, std::size_t n) {
    VTermState* state = vterm_obtain_state(vt);
    while (n > 0) {
      if (wrap_due_) {
        wrap_due_ = false;
        if (*p == '\r' || *p == '\n') vterm_input_write(vt, "\r\n", 2);
      }
      std::size_t run = PlainRun(p, n);
      VTermPos at;
      vterm_state_get_cursorpos(state, &at);
      if (run > 0 && at.col + static_cast<int>(run) < TextScreen::kCols - 1) {
        // Printable ASCII that stays short of the last column.
        vterm_input_write(vt, p, run);
        p += run;
        n -= run;
        continue;
      }
      unsigned char b = static_cast<unsigned char>(*p);
      bool completes = Take(b, utf8);
      // Outside a UTF-8 locale the characters are ASCII: any other byte is
      // one the text screen shows as "?", never a C1 control that would take
      // the rest of the output for a string of its own.
      const char shown = !utf8 && b >= 0x80 ? '?' : *p;
      vterm_input_write(vt, &shown, 1);
      ++p;
      --n;
      if (!completes || !autowrap_ || at.col != TextScreen::kCols - 1) continue;
      VTermPos now;
      vterm_state_get_cursorpos(state, &now);
      wrap_due_ = now.row == at.row && now.col == TextScreen::kCols - 1;
    }
  }

 private:
  enum class Mode { kText, kEscape, kCsi, kString, kStringEscape };

  // How many bytes from p on are printable ASCII in plain text.
  std::size_t PlainRun(const char* p, std::size_t n) const {
    if (mode_ != Mode::kText || pending_ > 0) return 0;
    std::size_t k = 0;
    while (k < n && static_cast<unsigned char>(p[k]) >= 0x20 &&
           static_cast<unsigned char>(p[k]) < 0x7f)
      ++k;
    return k;
  }

  // Follows one byte; whether it completes a character written to the screen.
  bool Take(unsigned char b, bool utf8) {
    switch (mode_) {
      case Mode::kText:
        if (b == 0x1b) {
          mode_ = Mode::kEscape;
          pending_ = 0;
          return false;
        }
        if (utf8 && b >= 0x80) {
          if (b >= 0xc0) {
            pending_ = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
            return false;
          }
          return pending_ > 0 && --pending_ == 0;
        }
        pending_ = 0;
        return b >= 0x20 && b != 0x7f;
      case Mode::kEscape:
        if (b == '[') {
          mode_ = Mode::kCsi;
          csi_.clear();
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          mode_ = Mode::kString;
        } else if (b < 0x20 || b > 0x2f) {
          mode_ = Mode::kText;
        }
        return false;
      case Mode::kCsi:
        if (b >= 0x40 && b <= 0x7e) {
          if (csi_ == "?7") autowrap_ = b == 'h' ? true : b == 'l' ? false : autowrap_;
          mode_ = Mode::kText;
        } else if (csi_.size() < 16) {
          csi_.push_back(static_cast<char>(b));
        }
        return false;
      case Mode::kString:
        if (b == 0x07) mode_ = Mode::kText;
        if (b == 0x1b) mode_ = Mode::kStringEscape;
        return false;
      case Mode::kStringEscape:
        mode_ = b == '\\' ? Mode::kText : Mode::kString;
        return false;
    }
    return false;
  }

  Mode mode_ = Mode::kText;
  int pending_ = 0;  // UTF-8 continuation bytes still to come
  bool autowrap_ = true;
  bool wrap_due_ = false;  // a character was written in the last column
  std::string csi_;
};

}  // namespace dos
