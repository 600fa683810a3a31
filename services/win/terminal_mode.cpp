// The console's modes on Windows: key events one by one (no line editing, no
// echo) while the program reads single keys, the modes found at the start
// while an outside command runs and after the program ends, however it ends.
#include "terminal_mode.h"

#include <io.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace dos {

namespace {

HANDLE g_in = INVALID_HANDLE_VALUE;
DWORD g_normal_mode = 0;
UINT g_normal_output_cp = 0;
bool g_saved = false;
bool g_raw = false;
const char* g_exit_text = "";

void ApplyRaw() {
  DWORD raw = g_normal_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                  ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
  // Ctrl-C stays an interrupt (ENABLE_PROCESSED_INPUT), as the signal keys do
  // on a POSIX terminal in the same mode.
  raw |= ENABLE_PROCESSED_INPUT;
  if (SetConsoleMode(g_in, raw)) g_raw = true;
}

// Ctrl-C, Ctrl-Break, a closed console window, a logoff: the console gets its
// modes back and the colours their default before the process ends as it
// would without the handler.
BOOL WINAPI OnConsoleControl(DWORD) {
  if (g_saved && g_raw) SetConsoleMode(g_in, g_normal_mode);
  g_raw = false;
  if (g_exit_text[0] != '\0') {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) SetConsoleTextAttribute(out, 7);
    DWORD written;
    WriteFile(out, g_exit_text, static_cast<DWORD>(std::strlen(g_exit_text)), &written, nullptr);
  }
  return FALSE;  // the default handler ends the process
}

void RestoreAtExit() {
  RestoreTerminalMode();
  if (g_normal_output_cp != 0) SetConsoleOutputCP(g_normal_output_cp);
}

}  // namespace

void EnterRawMode(int fd) {
  if (!isatty(fd)) return;
  if (!g_saved) {
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    if (!GetConsoleMode(in, &mode)) return;
    g_in = in;
    g_normal_mode = mode;
    g_saved = true;
    // Text that goes out as bytes (the interpreter's messages, plain pages)
    // is UTF-8, as on a POSIX terminal.
    g_normal_output_cp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::atexit(RestoreAtExit);
  }
  ApplyRaw();
}

void RestoreTerminalMode() {
  if (g_saved && g_raw) SetConsoleMode(g_in, g_normal_mode);
  g_raw = false;
}

void ResumeRawMode() {
  if (g_saved && !g_raw) ApplyRaw();
}

bool InRawMode() {
  return g_raw;
}

void SetSignalExitText(const char* text) {
  g_exit_text = text ? text : "";
}

}  // namespace dos
