// Keys on Windows. From a console: key events, whose scan codes are the PC
// keyboard's, handed to the shared decoder as the byte sequences a terminal
// sends for them, so that every key text comes from one place. From a pipe
// or a file: its bytes, as on POSIX.
#include "keyboard.h"

#include <io.h>
#include <windows.h>

#include <chrono>
#include <string_view>

namespace dos {

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsole(HANDLE h) {
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

// The sequence a VT terminal sends for an extended key, by its scan code.
std::string_view SequenceFor(WORD scan) {
  switch (scan) {
    case 0x48:
      return "\x1b[A";
    case 0x50:
      return "\x1b[B";
    case 0x4D:
      return "\x1b[C";
    case 0x4B:
      return "\x1b[D";
    case 0x47:
      return "\x1b[H";
    case 0x4F:
      return "\x1b[F";
    case 0x49:
      return "\x1b[5~";
    case 0x51:
      return "\x1b[6~";
    case 0x52:
      return "\x1b[2~";
    case 0x53:
      return "\x1b[3~";
    case 0x3B:
      return "\x1bOP";
    case 0x3C:
      return "\x1bOQ";
    case 0x3D:
      return "\x1bOR";
    case 0x3E:
      return "\x1bOS";
    case 0x3F:
      return "\x1b[15~";
    case 0x40:
      return "\x1b[17~";
    case 0x41:
      return "\x1b[18~";
    case 0x42:
      return "\x1b[19~";
    case 0x43:
      return "\x1b[20~";
    case 0x44:
      return "\x1b[21~";
    case 0x57:
      return "\x1b[23~";
    case 0x58:
      return "\x1b[24~";
    default:
      return {};
  }
}

// The PC character (code page 437) of a typed character, or 0 when it has none.
unsigned char Cp437Of(wchar_t ch) {
  if (ch < 128) return static_cast<unsigned char>(ch);
  char out = 0;
  BOOL lost = FALSE;
  if (WideCharToMultiByte(437, 0, &ch, 1, &out, 1, nullptr, &lost) != 1 || lost) return 0;
  return static_cast<unsigned char>(out);
}

// A console key event as the bytes a terminal sends for it, into the decoder.
void FeedKeyEvent(KeyDecoder& decoder, const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return;
  for (WORD r = 0; r < (key.wRepeatCount ? key.wRepeatCount : 1); ++r) {
    if (key.uChar.UnicodeChar != 0) {
      unsigned char c = Cp437Of(key.uChar.UnicodeChar);
      if (c == 0) continue;
      // Alt held: Escape before the character, as a terminal sends it
      // (AltGr, which the console reports as right Alt with left Ctrl,
      // types characters of its own).
      DWORD state = key.dwControlKeyState;
      bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
      bool alt_gr = (state & RIGHT_ALT_PRESSED) && (state & LEFT_CTRL_PRESSED);
      if (alt && !alt_gr) decoder.Feed(27);
      decoder.Feed(c);
      if (c == 27) decoder.Timeout();  // the Escape key comes whole
    } else {
      for (char b : SequenceFor(key.wVirtualScanCode)) decoder.Feed(static_cast<unsigned char>(b));
    }
  }
}

// Whether a pipe has bytes (or has ended) within the time.
bool PipeReady(HANDLE h, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr))
      return true;  // ended: the read tells
    if (avail > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(1);
  }
}

}  // namespace

bool Keyboard::Fill(int timeout_ms) {
  if (at_end_) return false;
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE) {
    at_end_ = true;
    return false;
  }
  DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  if (IsConsole(h)) {
    if (WaitForSingleObject(h, wait) != WAIT_OBJECT_0) return false;
    INPUT_RECORD records[64];
    DWORD n = 0;
    if (!ReadConsoleInputW(h, records, 64, &n) || n == 0) return false;
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT && wake_fd_ >= 0) woken_ = true;
      if (records[i].EventType != KEY_EVENT) continue;
      FeedKeyEvent(decoder_, records[i].Event.KeyEvent);
    }
    return true;
  }
  // A pipe says how much waits in it (without a limit, the read itself
  // waits); a file is always ready.
  if (timeout_ms >= 0 && GetFileType(h) == FILE_TYPE_PIPE && !PipeReady(h, timeout_ms))
    return false;
  unsigned char buf[256];
  int n = _read(fd_, buf, sizeof buf);
  if (n <= 0) {
    at_end_ = true;
    decoder_.Timeout();
    return false;
  }
  for (int i = 0; i < n; ++i) decoder_.Feed(buf[i]);
  return true;
}

void Keyboard::SettleEscape() {
  while (decoder_.Pending()) {
    if (!Fill(KeyDecoder::EscapeDelayMs())) decoder_.Timeout();
  }
}

// The console's size is looked at again every 100 ms; keys typed meanwhile
// stay in the console's input.
void Keyboard::SleepUntilWake() {
  Sleep(100);
}

void Keyboard::Discard() {
  HANDLE h = HandleOf(fd_);
  if (IsConsole(h)) FlushConsoleInputBuffer(h);
  while (Fill(0)) {
  }
  SettleEscape();
  decoder_.DiscardKeys();
}

// The console tells its cursor without a question on the input: the position
// counts from the top-left corner of the window, where the screen is drawn.
std::optional<CursorReport> Keyboard::QueryCursor(int out_fd, int) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HandleOf(out_fd), &info)) return std::nullopt;
  return CursorReport{info.dwCursorPosition.Y - info.srWindow.Top + 1,
                      info.dwCursorPosition.X - info.srWindow.Left + 1};
}

}  // namespace dos
