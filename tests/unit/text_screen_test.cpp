// The 80x25 text screen buffer: wrapping, scrolling, clearing and colours.

#include "text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dos_services.h"

using dos::TextScreen;

namespace {

// RowText gives back a row's full 80 characters, so expected text is filled out with blanks before
// comparing; resize would also cut a longer string to 80.
std::string Padded(std::string s) {
  s.resize(TextScreen::kCols, ' ');
  return s;
}

// Row r holds "row r" in colour r % 16.
void FillRows(TextScreen& s) {
  // Each row is addressed by MoveCursor, so nothing scrolls, not even at row 25. Afterwards the
  // cursor stands at row 25, column 7, and the colour is 25 % 16 = 9.
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    s.SetColor(r % 16);
    s.MoveCursor(r, 1);
    s.PrintText("row " + std::to_string(r));
  }
}

TEST(TextScreen, StartsBlankInLightGreyAtTheTopLeft) {
  TextScreen s;
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.Colour(), 7);
  for (int r = 1; r <= TextScreen::kRows; ++r) EXPECT_EQ(s.RowText(r), Padded(""));
  EXPECT_EQ(s.At(25, 80), (dos::Cell{' ', 7}));
}

// The wrap happens as soon as column 80 is filled, not at the next character: ten characters from
// column 71 end exactly at 80, yet the cursor is already at column 1 of row 4. From 7,1, 200
// characters take 80 + 80 + 40 cells and end at 9,41.
TEST(TextScreen, TextReachingColumn80GoesOnAtColumn1OfTheNextRow) {
  struct Case {
    int row, col;
    std::string text;
    int end_row, end_col;
  } const cases[] = {
      {1, 75, "0123456789", 2, 5},
      {3, 71, "0123456789", 4, 1},
      {5, 1, std::string(80, 'x'), 6, 1},
      {7, 1, std::string(200, 'y'), 9, 41},
      {10, 80, "ab", 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.row << "," << c.col << ": " << c.text.size());
    TextScreen s;
    s.MoveCursor(c.row, c.col);
    s.PrintText(c.text);
    EXPECT_EQ(s.CursorRow(), c.end_row);
    EXPECT_EQ(s.CursorCol(), c.end_col);
    std::string shown;
    // Joining the rows makes the text contiguous across row ends, so one offset, col - 1, finds it
    // and everything before it must still be blank.
    for (int r = c.row; r <= c.end_row; ++r) shown += s.RowText(r);
    std::size_t at = static_cast<std::size_t>(c.col - 1);
    EXPECT_EQ(shown.substr(at, c.text.size()), c.text);
    EXPECT_EQ(shown.substr(0, at), std::string(at, ' '));
  }
}

TEST(TextScreen, PrintLineMovesToTheNextRowAndScrollsOnlyFromTheBottom) {
  TextScreen s;
  FillRows(s);
  s.MoveCursor(24, 1);
  s.PrintLine("");
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.RowText(1), Padded("row 1")) << "no scroll from row 24";

  // "last" covers only the first four characters of "row 25", leaving "last25", which the scroll
  // then lifts to row 24. Columns 1 to 4 carry colour 15 and column 5 still has 9.
  s.SetColor(15);
  s.PrintLine("last");
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorCol(), 1);
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(s.RowText(r), Padded("row " + std::to_string(r + 1)));
    EXPECT_EQ(s.At(r, 1).colour, (r + 1) % 16) << "cells keep their colours when scrolled";
  }
  EXPECT_EQ(s.RowText(24), Padded("last25"));
  EXPECT_EQ(s.At(24, 1).colour, 15);
  EXPECT_EQ(s.At(24, 5).colour, 25 % 16);
  EXPECT_EQ(s.RowText(25), Padded(""));
}

TEST(TextScreen, WrappingPastTheBottomRightCornerScrolls) {
  TextScreen s;
  FillRows(s);
  // X fills the corner and scrolls at once, so it is found in row 24 and Y starts the new blank
  // row 25.
  s.MoveCursor(25, 80);
  s.PrintText("XY");
  EXPECT_EQ(s.RowText(1), Padded("row 2"));
  EXPECT_EQ(s.At(24, 80).ch, 'X');
  EXPECT_EQ(s.RowText(25), Padded("Y"));
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorCol(), 2);
}

// The display draws the cells named in the changes (and, for plain output, the
// rows that hold them): every cell written counts, the same text again too,
// and no other.
TEST(TextScreen, ChangesNameEveryCellWrittenAndNoOther) {
  TextScreen s;
  // Drops whatever a new screen has marked, so that the count below covers the printed text alone.
  s.TakeChanges();
  s.MoveCursor(2, 78);
  s.PrintText("abcde");
  TextScreen::Changes ch = s.TakeChanges();
  EXPECT_EQ(ch.dirty.count(), 5u);
  for (auto [row, col] : {std::pair{2, 78}, {2, 79}, {2, 80}, {3, 1}, {3, 2}})
    EXPECT_TRUE(ch.dirty.test((row - 1) * TextScreen::kCols + (col - 1))) << row << "," << col;
  EXPECT_FALSE(s.HasChanges());

  // The number is three cells wide, a blank, the digit and a blank. The second pass writes
  // identical cells and must still report all three; the line end adds none.
  for (int again = 0; again < 2; ++again) {
    s.MoveCursor(2, 19);
    s.PrintLine(dos::FormatNumber(7));
    ch = s.TakeChanges();
    EXPECT_EQ(ch.dirty.count(), 3u) << again;
    for (int col = 19; col <= 21; ++col) EXPECT_TRUE(ch.dirty.test(TextScreen::kCols + col - 1));
  }
}

TEST(TextScreen, ClearBlanksEverythingHomesTheCursorAndKeepsTheColour) {
  TextScreen s;
  FillRows(s);
  // Colour and cursor both differ from a new screen's, which tells what Clear resets from what it
  // keeps.
  s.SetColor(2);
  s.MoveCursor(12, 40);
  s.Clear();
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.Colour(), 2);
  for (int r = 1; r <= TextScreen::kRows; ++r) EXPECT_EQ(s.RowText(r), Padded("")) << r;
  s.PrintText("A");
  EXPECT_EQ(s.At(1, 1), (dos::Cell{'A', 2}));
}

TEST(TextScreen, EachCellKeepsTheColourItWasWrittenIn) {
  TextScreen s;
  const int colours[] = {15, 8, 2, 7, 0, 31};
  for (int c : colours) {
    s.SetColor(c);
    s.PrintText("*");
  }
  // Only the low four bits of a colour are kept: 31 & 15 gives 15.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.At(1, i + 1).colour, colours[i] & 15) << i;
  s.MoveCursor(1, 2);
  EXPECT_EQ(s.At(1, 2).colour, 8) << "moving the cursor changes no cell";
  s.SetColor(9);
  s.PrintText("-");
  EXPECT_EQ(s.At(1, 2), (dos::Cell{'-', 9}));
  EXPECT_EQ(s.At(1, 3), (dos::Cell{'*', 2}));
}

TEST(TextScreen, CursorPositionsOutsideTheScreenAreClamped) {
  // Row and column are limited independently: -5,40 becomes 1,40, with the valid column untouched.
  struct Case {
    int row, col, want_row, want_col;
  } const cases[] = {{0, 0, 1, 1}, {26, 81, 25, 80}, {-5, 40, 1, 40}, {13, 200, 13, 80}};
  for (const Case& c : cases) {
    TextScreen s;
    s.MoveCursor(c.row, c.col);
    EXPECT_EQ(s.CursorRow(), c.want_row) << c.row << "," << c.col;
    EXPECT_EQ(s.CursorCol(), c.want_col) << c.row << "," << c.col;
  }
}

// How the installer prints a number inside a sentence.
TEST(TextScreen, NumberTextsSitBetweenTheWordsWithOneBlankEachSide) {
  // The words carry no blanks of their own at the joins; those around 2621 come from FormatNumber.
  TextScreen s;
  s.PrintText("you need at least");
  s.PrintText(dos::FormatNumber(2621));
  s.PrintLine("k bytes free in the DOOM directory.");
  EXPECT_EQ(s.RowText(1), Padded("you need at least 2621 k bytes free in the DOOM directory."));
  EXPECT_EQ(s.CursorRow(), 2);
  EXPECT_EQ(s.CursorCol(), 1);
}

}  // namespace
