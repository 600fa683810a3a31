// The 80x25 PC text screen as a buffer of cells. The buffer is the truth; how it
// reaches a terminal is the display's business (terminal_display.h).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The sixteen text colours of the PC, by their numbers.
enum PcColour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

struct Cell {
  unsigned char ch = ' ';
  std::uint8_t colour = kLightGrey;  // foreground 0..15; the background is always black
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kStartColour = kLightGrey;

  using Row = std::array<Cell, kCols>;

  // Blanks everywhere, cursor to 1,1; the current colour stays. The rows down
  // to the last with text on it leave the screen as rows scrolled out do.
  void Clear();
  void SetColor(int fg) { colour_ = static_cast<std::uint8_t>(fg & 15); }
  // Rows 1..25, columns 1..80; values outside are clamped.
  void MoveCursor(int row, int col);
  // Writes at the cursor; reaching past column 80 continues at column 1 of the next row.
  void PrintText(std::string_view text);
  // To column 1 of the next row; on the bottom row the screen scrolls up one row.
  void NewLine();
  void PrintLine(std::string_view text) {
    PrintText(text);
    NewLine();
  }
  // One cell as a command's output left it (the cursor stays); marked changed
  // only when it differs.
  void Put(int row, int col, Cell cell);
  // Every row one up, the top row gone, a blank row at the bottom.
  void ScrollUp();

  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }
  int Colour() const { return colour_; }
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }
  // The 80 characters of a row (1-based).
  std::string RowText(int row) const;

  // Change tracking for the display: cells written since the last TakeChanges,
  // how many times the screen scrolled in that time, and the rows that left
  // it (scrolled out or cleared away), oldest first, as they stood when they
  // left; beyond kMostGone the oldest are forgotten.
  static constexpr std::size_t kMostGone = 8192;
  struct Changes {
    std::bitset<kRows * kCols> dirty;
    int scrolls = 0;
    bool cleared = false;
    std::vector<Row> gone;
  };
  bool HasChanges() const {
    return changes_.dirty.any() || changes_.scrolls > 0 || changes_.cleared;
  }
  Changes TakeChanges();

 private:
  static int Index(int row, int col) { return (row - 1) * kCols + (col - 1); }
  void Leaves(int row);

  std::array<Cell, kRows * kCols> cells_{};
  int row_ = 1;
  int col_ = 1;
  std::uint8_t colour_ = kStartColour;
  Changes changes_;
};

}  // namespace dos
