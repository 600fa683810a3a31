#include "own_console.h"

#include <windows.h>

#include <cstdio>
#include <iterator>

namespace dos {

// The console's list of its processes: 1 when nobody else is on it.
bool ConsoleOfItsOwn() {
  DWORD ids[4];
  return GetConsoleProcessList(ids, 4) == 1;
}

void HoldConsoleOfItsOwn() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD in_mode = 0, out_mode = 0;
  if (!ConsoleOfItsOwn() || !GetConsoleMode(in, &in_mode) || !GetConsoleMode(out, &out_mode))
    return;
  std::fflush(stdout);
  std::fflush(stderr);
  static const wchar_t kLine[] = L"\r\nPress any key to close this window.";
  DWORD written = 0;
  WriteConsoleW(out, kLine, static_cast<DWORD>(std::size(kLine) - 1), &written, nullptr);
  // Keys one at a time, unseen; the mode as it was afterwards.
  SetConsoleMode(in, in_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(in, in_mode);
  WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
}

}  // namespace dos
