// Whether the program has a console window of its own: started from
// Explorer (a double-click), not from a console that another program (cmd,
// PowerShell) shares. Such a window closes when the program ends, taking its
// last words with it.
#pragma once

namespace dos {

// Windows: this process is the only one on its console. POSIX: never (a
// terminal belongs to the shell that started the program).
bool ConsoleOfItsOwn();

// For a program that writes plain lines (not the screen): when it has a
// console of its own and reads and writes it, ends with the line "Press any
// key to close this window." and waits for a key, as the screen programs do;
// otherwise does nothing.
void HoldConsoleOfItsOwn();
// HoldConsoleOfItsOwn at the end of its scope: the first thing in main.
struct ConsoleHeldAtEnd {
  ConsoleHeldAtEnd() = default;
  ConsoleHeldAtEnd(const ConsoleHeldAtEnd&) = delete;
  ConsoleHeldAtEnd& operator=(const ConsoleHeldAtEnd&) = delete;
  ~ConsoleHeldAtEnd() { HoldConsoleOfItsOwn(); }
};

}  // namespace dos
