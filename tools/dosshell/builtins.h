// The interpreter's own commands: REN/RENAME, DEL/ERASE, ECHO, PAUSE and REM.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dosshell {

// What lives as long as the interpreter does.
struct ShellState {
  bool echo_on = true;                // batch lines are shown before they run
  bool in_batch = false;              // a batch file runs, rather than the line given with /C
  std::vector<std::string> unsynced;  // directories a batch line changed, not yet synced
  bool sync_failed = false;           // one of them could not be synced: the status is 1
};

// Syncs the directories the batch lines changed, before a program runs and
// at the end of the command.
void SyncChangedDirectories(ShellState& state);

// Runs a built-in command on the text after its name; returns the exit status.
using BuiltinHandler = int (*)(ShellState& state, std::string_view rest);

// The handler of a built-in command named in any letter case, or nullptr.
BuiltinHandler FindBuiltin(std::string_view word);

}  // namespace dosshell
