/*
 * Holds the cells and the cursor, and records beside them what a display needs to catch up. Text
 * is stored at the cursor, and filling a row or ending a line moves down, which on the bottom row
 * scrolls. Scrolling and clearing save the departing rows before overwriting them. TakeChanges
 * hands the record over and starts an empty one.
 */
#include "text_screen.h"

#include <algorithm>

namespace dos {

void TextScreen::Leaves(int row) {
  if (changes_.gone.size() >= kMostGone) changes_.gone.erase(changes_.gone.begin());
  Row& r = changes_.gone.emplace_back();
  std::copy_n(cells_.begin() + Index(row, 1), kCols, r.begin());
}

void TextScreen::Clear() {
  int last = kRows;
  // NUL counts as blank, like a space; blank rows above the last text still leave, and a blank
  // screen gives none.
  while (last > 0 &&
         RowText(last).find_first_not_of(std::string_view(" \0", 2)) == std::string::npos)
    --last;
  for (int r = 1; r <= last; ++r) Leaves(r);
  cells_.fill(Cell{' ', colour_});
  row_ = col_ = 1;
  changes_.dirty.set();
  changes_.cleared = true;
}

void TextScreen::MoveCursor(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
}

void TextScreen::PrintText(std::string_view text) {
  // As much of the text as the cursor's row holds at a time: a progress
  // number printed for every record costs a few stores.
  while (!text.empty()) {
    int i = Index(row_, col_);
    // From column 78, five characters go as three here and two on the next row.
    int n = static_cast<int>(std::min<std::size_t>(text.size(), kCols - col_ + 1));
    for (int k = 0; k < n; ++k) {
      cells_[i + k] = Cell{static_cast<unsigned char>(text[k]), colour_};
      changes_.dirty[i + k] = true;
    }
    text.remove_prefix(n);
    col_ += n;
    // Column 80 filled: the cursor continues at column 1 of the next row.
    if (col_ > kCols) NewLine();
  }
}

void TextScreen::NewLine() {
  col_ = 1;
  if (row_ < kRows) {
    ++row_;
  } else {
    ScrollUp();
  }
}

void TextScreen::Put(int row, int col, Cell cell) {
  int i = Index(std::clamp(row, 1, kRows), std::clamp(col, 1, kCols));
  if (cells_[i] == cell) return;
  cells_[i] = cell;
  changes_.dirty[i] = true;
}

void TextScreen::ScrollUp() {
  Leaves(1);
  std::copy(cells_.begin() + kCols, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kCols, cells_.end(), Cell{' ', colour_});
  // Marks move with their cells: index 80 (row 2, column 1) becomes 0. Unshifted, changes not yet
  // taken would point one row too low.
  changes_.dirty >>= kCols;
  for (int c = 1; c <= kCols; ++c) changes_.dirty.set(Index(kRows, c));
  ++changes_.scrolls;
}

std::string TextScreen::RowText(int row) const {
  std::string s;
  s.reserve(kCols);
  for (int c = 1; c <= kCols; ++c) s.push_back(static_cast<char>(At(row, c).ch));
  return s;
}

TextScreen::Changes TextScreen::TakeChanges() {
  Changes c = changes_;
  changes_ = Changes{};
  return c;
}

}  // namespace dos
