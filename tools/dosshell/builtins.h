// The interpreter's own commands: REN/RENAME, DEL/ERASE, ECHO, PAUSE and REM.
#pragma once

#include <string_view>

namespace dosshell {

// What lives as long as the interpreter does.
struct ShellState {
  bool echo_on = true;    // batch lines are shown before they run
  bool in_batch = false;  // a batch file runs, rather than the line given with /C
};

// Runs a built-in command on the text after its name; returns the exit status.
using BuiltinHandler = int (*)(ShellState& state, std::string_view rest);

// The handler of a built-in command named in any letter case, or nullptr.
BuiltinHandler FindBuiltin(std::string_view word);

}  // namespace dosshell
