// The console's modes on Windows: key events one by one (no line editing, no
// echo) while the program reads single keys, the modes found at the start
// while an outside command runs and after the program ends, however it ends;
// so too the colours.
#include "terminal_mode.h"

#include <io.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "console_control.h"
#include "host_text.h"
#include "text_screen.h"

namespace dos {

namespace {

HANDLE g_in = INVALID_HANDLE_VALUE;
DWORD g_normal_mode = 0;
// The console's colours as found (cmd's COLOR, a shortcut's), put back at the end.
WORD g_normal_attributes = kLightGrey;
bool g_attributes_saved = false;
bool g_saved = false;
bool g_raw = false;
const char* g_exit_text = "";

void ApplyRaw() {
  DWORD raw = g_normal_mode &
              ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT);
  // A change of the console's size comes as an event, which wakes the keyboard.
  raw |= ENABLE_WINDOW_INPUT;
  // Ctrl-C stays an interrupt (ENABLE_PROCESSED_INPUT), as the signal keys do
  // on a POSIX terminal in the same mode.
  raw |= ENABLE_PROCESSED_INPUT;
  if (SetConsoleMode(g_in, raw)) g_raw = true;
}

volatile LONG g_command_running = 0;
volatile LONG g_interrupt_noted = 0;

void RestoreAttributes() {
  if (g_attributes_saved)
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), g_normal_attributes);
}

// Ctrl-C or Ctrl-Break while a command runs: noted, and the command's (it
// gets the event too). Otherwise, and for a closed console window or a
// logoff: the console gets its modes and its colours back
// before the process ends as it would without the handler.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) &&
      InterlockedCompareExchange(&g_command_running, 0, 0) != 0) {
    InterlockedExchange(&g_interrupt_noted, 1);
    return TRUE;
  }
  if (g_saved) SetConsoleMode(g_in, g_normal_mode);
  g_raw = false;
  if (g_exit_text[0] != '\0') {
    // The console's own call resets the colours; the text's escape sequences
    // (written for a VT terminal) are left out, its line ends kept.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    SetConsoleTextAttribute(out, kLightGrey);
    std::string plain;
    for (const char* p = g_exit_text; *p; ++p) {
      if (*p == '\x1b' && p[1] == '[') {
        p += 2;
        while (*p && !(*p >= 0x40 && *p <= 0x7e)) ++p;
        if (!*p) break;
        continue;
      }
      plain += *p;
    }
    WriteHostText(STDOUT_FILENO, plain);
  }
  RestoreAttributes();
  return FALSE;  // the default handler ends the process
}

void RestoreAtExit() {
  RestoreTerminalMode();
  RestoreAttributes();
}

}  // namespace

void InstallConsoleControl() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void CommandOnConsole(bool on) {
  if (on) InterlockedExchange(&g_interrupt_noted, 0);
  InterlockedExchange(&g_command_running, on ? 1 : 0);
}

bool ConsoleInterruptNoted() {
  return InterlockedCompareExchange(&g_interrupt_noted, 0, 0) != 0;
}

void EnterRawMode(int fd) {
  if (!isatty(fd)) return;
  if (!g_saved) {
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    if (!GetConsoleMode(in, &mode)) return;
    g_in = in;
    g_normal_mode = mode;
    g_saved = true;
    // The programs' lines go out as characters (host_text.h): the console's
    // code page is left as it is, so a kill leaves nothing to put back.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
      g_normal_attributes = info.wAttributes;
      g_attributes_saved = true;
    }
    InstallConsoleControl();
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

void SetSignalExitText(const char* text) {
  g_exit_text = text ? text : "";
}

void IgnoreFileSizeSignal() {}

// Commands keep the console on Windows; its Ctrl-C is a console control event.
void InterruptKeysAsBytes(bool) {}

}  // namespace dos
