// What a DOS program run in DOSBox showed, turned into text for this terminal.
#pragma once

#include <string>
#include <string_view>

namespace dosshell {

// Text that the program wrote to its standard output, as DOS stores it: lines
// ended by CR LF, characters of code page 437, perhaps an end-of-file mark.
// Gives text in the terminal's character set (TerminalGlyph) with line feeds;
// the marks are dropped; a line longer than 80 columns goes on on the next
// row, as on the DOS screen. For a terminal, the cursor goes to the next row
// with the 80th character of a line, as the DOS console moves it, whether the
// terminal wraps at once or only before a next character: a line of exactly
// 80 characters and its CR LF leave an empty row.
std::string HostText(std::string_view dos_bytes, bool terminal = false);

// The size of a screen record: the BIOS video state (mode, columns, page size,
// page offset, cursor column and row of page 0), then the 80x25 text page of
// character and attribute bytes.
inline constexpr std::size_t kScreenStateBytes = 9;
inline constexpr std::size_t kScreenRecordBytes = kScreenStateBytes + 80 * 25 * 2;

// The rows of a screen record that hold text, from the top down to the last of
// them, trimmed, each ended by a line feed unless the cursor stands on that last
// row. Empty for a screen without text, or one not in 80-column text mode.
std::string ScreenText(std::string_view record);

// A small DOS program (.COM) that writes the screen record to D:\SCREEN.BIN.
std::string_view ScreenRecorder();

}  // namespace dosshell
