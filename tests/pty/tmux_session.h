// Drives a program on a pseudo-terminal inside tmux and reads its screen as a
// person sees it: the characters in each cell, their colours, where the cursor
// stands, whether the bell rang and how the program ended.
//
// Every TmuxSession has a tmux server of its own (its own socket in its own
// temporary directory, no configuration file read), so sessions never meet,
// tests may run in parallel, and a user's own tmux is never touched. The pane
// stays on the screen after the program ends, showing what it left there; a
// small runner between tmux and the program (ptytest_runner) reports the end
// only once all the program wrote has reached the screen.
//
// Waiting is always for a condition, polled until it holds or a deadline
// passes; a wait that times out throws HarnessError with the last screen in
// its message. Nothing here depends on a test framework.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace ptytest {

using namespace std::chrono_literals;

// Long enough for a loaded two-core CI machine; a wait ends as soon as its
// condition holds, so a generous deadline costs nothing when all is well.
inline constexpr std::chrono::milliseconds kDefaultTimeout = 20s;

// A colour as a PC text screen numbers it (0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey ... 15 bright white),
// translated back from the terminal's SGR colours.
inline constexpr int kDefaultColour = -1;  // the terminal's default colour: SGR 39 / 49
inline constexpr int kOtherColour = -2;    // a 256-colour or RGB colour outside the 16

struct Cell {
  std::string glyph = " ";  // one character, UTF-8
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool bold = false;
  bool faint = false;
  bool operator==(const Cell&) const = default;
};

// One reading of the pane: every cell, the cursor, and whether the program had
// ended by then. Rows and columns count from 1, as on the DOS screen.
class ScreenShot {
 public:
  ScreenShot() = default;
  // From tmux's "capture-pane -p -e" text (rows separated by line feeds, SGR
  // state carried from row to row).
  static ScreenShot Parse(std::string_view captured, int rows, int cols);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  const Cell& At(int row, int col) const;

  // The whole row, Cols() characters, blanks included.
  std::string Row(int row) const;
  // The row without its trailing blanks.
  std::string Trimmed(int row) const;
  // count characters of a row from col on (fewer at the right edge).
  std::string Text(int row, int col, int count) const;
  // The foreground colours of count cells of a row as hexadecimal digits, one
  // a cell ("7" light grey, "f" bright white), "." for the default colour and
  // "?" for a colour outside the 16.
  std::string Colours(int row, int col, int count) const;
  // Every row trimmed, joined by line feeds, trailing empty rows dropped.
  std::string PlainText() const;
  // The first row that contains text, or 0.
  int FindRow(std::string_view text) const;
  bool Contains(std::string_view text) const { return FindRow(text) != 0; }
  // True when rows from..to (inclusive) hold nothing but blanks.
  bool BlankRows(int from, int to) const;

  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }

  // The program's end, as far as it had come when this reading was taken.
  bool Ended() const { return ended_; }
  int ExitStatus() const { return exit_status_; }  // meaningful when Ended() and no signal
  int ExitSignal() const { return exit_signal_; }  // 0 when it exited by itself

  // The screen framed and numbered, with cursor and end, for failure messages.
  std::string Dump() const;

  // Every cell, the cursor and the end alike.
  bool operator==(const ScreenShot&) const = default;

 private:
  friend class TmuxSession;
  int rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
  int cursor_row_ = 1, cursor_col_ = 1;
  bool ended_ = false;
  int exit_status_ = 0, exit_signal_ = 0;
};

std::ostream& operator<<(std::ostream& os, const ScreenShot& shot);

class HarnessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What to run and on what terminal:
//   Program({path, "arg"}).In(dir).Env("COMSPEC", shell).Size(100, 30)
struct Program {
  explicit Program(std::vector<std::string> args) : argv(std::move(args)) {}
  Program& In(std::filesystem::path dir) {
    cwd = std::move(dir);
    return *this;
  }
  Program& Env(std::string name, std::string value) {
    set_env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Program& Unset(std::string name) {
    unset_env.push_back(std::move(name));
    return *this;
  }
  Program& Size(int columns, int lines) {
    cols = columns;
    rows = lines;
    return *this;
  }

  std::vector<std::string> argv;  // argv[0] is the program, a path or a name on PATH
  std::filesystem::path cwd;      // empty: the current directory
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;  // taken from the environment the test runs in
  int cols = 80;
  int rows = 25;
};

class TmuxSession {
 public:
  // Starts the program on a new detached tmux pane of the given size.
  explicit TmuxSession(const Program& program);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Whether a tmux binary can be run at all (for skipping where it cannot).
  static bool Available();

  // Types text as it stands, each character a key press.
  void Type(std::string_view text);
  // Presses keys by tmux's names: "Enter", "Escape", "F1", "Up", "C-c", "a".
  void Press(std::string_view key);
  void Press(std::initializer_list<std::string_view> keys);

  // Reads the screen now.
  ScreenShot Screen() const;
  // Reads the screen until the condition holds on two readings in a row that
  // are the same (the terminal may take in one write of the program in parts,
  // so a text can be there before the rest of its page and the cursor); throws
  // HarnessError naming what was awaited when the deadline passes first.
  ScreenShot WaitFor(const std::function<bool(const ScreenShot&)>& condition, std::string_view what,
                     std::chrono::milliseconds timeout = kDefaultTimeout);
  ScreenShot WaitForText(std::string_view text,
                         std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the program has ended and every byte it wrote has reached the
  // screen; the reading returned is its final screen.
  ScreenShot WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);

  // Whether the terminal bell has rung since the session started.
  bool BellRang() const;

  // Resizes the terminal, as a person dragging its window does (the program
  // gets SIGWINCH).
  void Resize(int columns, int lines);
  // Resets the terminal, which blanks what it shows, behind the program's
  // back (as a terminal's own reset does; the program is not told).
  void ResetTerminal();
  // A tmux format of the pane, as tmux shows it ("#{mouse_any_flag}").
  std::string Format(std::string_view format) const;
  // Everything the terminal holds as plain text, its scrollback and then the
  // screen, one line a row, trailing blanks and empty rows at the end dropped.
  std::string Transcript() const;

 private:
  std::string Tmux(std::vector<std::string> args, bool check = true) const;

  std::filesystem::path dir_;  // holds the server's socket
  std::string socket_;
  int rows_, cols_;
};

// The tests' scratch directory (tests/support), by the harness's name too.
using testsupport::ScratchDir;

}  // namespace ptytest
