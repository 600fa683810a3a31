// Whether the program has a console window of its own: started from
// Explorer (a double-click), not from a console that another program (cmd,
// PowerShell) shares. Such a window closes when the program ends, taking its
// last words with it.
#pragma once

namespace dos {

// Windows: this process is the only one on its console. POSIX: never (a
// terminal belongs to the shell that started the program).
bool ConsoleOfItsOwn();

}  // namespace dos
