// The terminal's modes: raw while the program reads single keys, normal while
// an outside command runs and after the program ends, however it ends.
#pragma once

namespace dos {

// Puts the terminal on fd into raw mode (no echo, no line buffering, no
// CR/LF translation of input) and arranges that it is restored at exit and on
// SIGINT, SIGTERM and SIGHUP. Does nothing when fd is not a terminal.
void EnterRawMode(int fd);
// Back to the mode found at EnterRawMode (no-op when it was never entered).
void RestoreTerminalMode();
// Raw again after RestoreTerminalMode.
void ResumeRawMode();
// While on, raw mode also passes Ctrl-C, Ctrl-Z and Ctrl-\ as bytes instead of
// turning them into signals (POSIX: while a command runs on a terminal of the
// program's own, which hands them on). A stop and fg keep it.
void InterruptKeysAsBytes(bool on);

// Text written to the terminal (besides the mode) before a fatal signal takes
// the program down: resets colours and leaves the cursor below the screen area.
// When it is set, a stop (Ctrl-Z) resets the colours too, before the shell
// writes its line.
void SetSignalExitText(const char* text);

// A write past the file size limit (ulimit -f) fails, and is reported as Disk
// full, rather than raise a signal that ends the program where it stands.
// (Windows has no such limit.)
void IgnoreFileSizeSignal();

}  // namespace dos
