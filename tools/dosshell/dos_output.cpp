#include "dos_output.h"

#include <algorithm>

#include "terminal_display.h"

namespace dosshell {

namespace {

constexpr char kEndOfFile = '\x1a';

// The 80-column text modes, colour and black-and-white, whose page is at B800h.
bool IsColourTextMode(unsigned char mode) {
  return mode == 2 || mode == 3;
}

}  // namespace

std::string HostText(std::string_view dos_bytes, bool terminal) {
  std::string text;
  text.reserve(dos_bytes.size());
  int col = 0;  // characters on the current line
  for (std::size_t i = 0; i < dos_bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(dos_bytes[i]);
    if (c == '\r' && i + 1 < dos_bytes.size() && dos_bytes[i + 1] == '\n') continue;
    if (c == kEndOfFile) continue;
    if (c == '\n' || c == '\r') {
      col = 0;
    } else if (c == '\b') {
      col = std::max(col - 1, 0);
    } else if (c == '\t') {
      col = std::min((col / 8 + 1) * 8, 80);
    } else if (c >= 32) {
      // A line goes on at column 1 of the next row after column 80, as on the
      // DOS screen, however wide the terminal.
      if (col == 80) {
        text += '\n';
        col = 0;
      }
      ++col;
    }
    if (c >= 0x80)
      text += dos::TerminalGlyph(c);
    else
      text += static_cast<char>(c);
    if (terminal && col == 80 && c >= 32) {
      // A blank written and taken back: on a terminal that waits to wrap it
      // wraps now; on one that has wrapped it fills the cell the next
      // character takes anyway.
      text += " \b";
      col = 0;
    }
  }
  return text;
}

std::string ScreenText(std::string_view record) {
  if (record.size() != kScreenRecordBytes) return {};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(record[i]); };
  unsigned columns = byte(1) | (byte(2) << 8);
  if (!IsColourTextMode(byte(0)) || columns != 80) return {};
  int cursor_col = byte(7), cursor_row = byte(8);

  std::string_view page = record.substr(kScreenStateBytes);
  auto cell = [&](int row, int col) {
    return static_cast<unsigned char>(page[static_cast<std::size_t>(row * 80 + col) * 2]);
  };
  auto blank = [](unsigned char c) { return c == ' ' || c == 0; };
  auto used = [&](int row) {  // columns up to the last character of the row
    int n = 80;
    while (n > 0 && blank(cell(row, n - 1))) --n;
    return n;
  };

  int last = 24;
  while (last >= 0 && used(last) == 0) --last;
  if (last < 0) return {};
  std::string text;
  for (int row = 0; row <= last; ++row) {
    int n = used(row);
    if (row == cursor_row) n = std::max(n, std::min(cursor_col, 80));
    for (int col = 0; col < n; ++col) {
      unsigned char c = cell(row, col);
      text += c == 0 ? std::string(" ") : dos::TerminalGlyph(c);
    }
    if (row < last || cursor_row != last) text += '\n';
  }
  return text;
}

std::string_view ScreenRecorder() {
  // org 100h
  //   mov ah,3Ch / xor cx,cx / mov dx,name / int 21h   create D:\SCREEN.BIN
  //   jc done / mov bx,ax
  //   mov ax,40h / mov ds,ax / mov dx,49h / mov cx,9 / mov ah,40h / int 21h
  //                                                     the BIOS video state
  //   mov ax,0B800h / mov ds,ax / xor dx,dx / mov cx,4000 / mov ah,40h / int 21h
  //                                                     the text page
  //   mov ah,3Eh / int 21h                              close
  // done:
  //   mov ax,4C00h / int 21h                            end with status 0
  // name: db "D:\SCREEN.BIN",0
  static constexpr unsigned char kCode[] = {
      0xb4, 0x3c, 0x31, 0xc9, 0xba, 0x33, 0x01, 0xcd, 0x21, 0x72, 0x23, 0x89, 0xc3,
      0xb8, 0x40, 0x00, 0x8e, 0xd8, 0xba, 0x49, 0x00, 0xb9, 0x09, 0x00, 0xb4, 0x40,
      0xcd, 0x21, 0xb8, 0x00, 0xb8, 0x8e, 0xd8, 0x31, 0xd2, 0xb9, 0xa0, 0x0f, 0xb4,
      0x40, 0xcd, 0x21, 0xb4, 0x3e, 0xcd, 0x21, 0xb8, 0x00, 0x4c, 0xcd, 0x21, 'D',
      ':',  '\\', 'S',  'C',  'R',  'E',  'E',  'N',  '.',  'B',  'I',  'N',  0};
  return {reinterpret_cast<const char*>(kCode), sizeof kCode};
}

}  // namespace dosshell
