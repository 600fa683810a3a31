// Starting an outside program on the shared terminal and waiting for it, with
// the interrupt keys left to it while it runs, as system() does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// While it lives, Ctrl-C and Ctrl-\ do not end this process: they are the
// business of the command that runs. A Ctrl-C is noted, so that the caller
// can stop after the command.
class InterruptsToCommand {
 public:
  InterruptsToCommand();
  ~InterruptsToCommand();
  // Whether SIGINT arrived while this object lived.
  bool Interrupted() const;
  InterruptsToCommand(const InterruptsToCommand&) = delete;
  InterruptsToCommand& operator=(const InterruptsToCommand&) = delete;

 private:
  struct Saved;  // the handlers to put back, as the system keeps them
  std::unique_ptr<Saved> saved_;
};

struct ChildSetup {
  std::vector<std::string> argv;      // argv[0] is the program's path
  std::vector<std::string> env;       // NAME=value; empty: this process's environment
  std::string cwd;                    // empty: the current directory
  std::optional<std::string> input;   // a file for standard input
  std::optional<std::string> output;  // a file for standard output and error (created)
  bool own_group = false;             // POSIX: in a new process group, led by the child
  // Windows: off the console (no Ctrl-C of it reaches the child), in a
  // process group of its own, and given none of this process's handles.
  bool detached = false;
  // POSIX: a terminal device for standard input, output and error, made the
  // controlling terminal of a new session the child leads.
  std::string terminal;
};

// Starts the child with the interrupt keys (and the file size signal) at
// their defaults. Returns 0 and
// its id, or the error number of the failed start.
int StartChild(const ChildSetup& setup, pid_t& pid);

// How a wait ended.
struct ChildEnd {
  bool ended = false;     // false: still running when the time was up
  int status = 1;         // exit status; 1 when a signal ended it
  bool by_itself = true;  // false: a signal (POSIX) or a stop code (Windows) ended it
};

// Waits for the child to end; without a limit, as long as it takes.
ChildEnd WaitChild(pid_t pid, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Sets a variable of this process's environment, which the commands started
// from now on inherit.
void SetEnvironment(const std::string& name, const std::string& value);
// The running program's own file, and the directory it was started from
// (empty when unknown); '/' separates the directories on every system.
std::string OwnProgram();
std::string OwnDirectory();

// The file name of one of the programs ("dosshell", "dehacked") as built on
// this system: the name itself, or with ".exe" on Windows.
std::string ExecutableName(std::string_view base);

// Whether the file is a program of this system, started as it is (POSIX: an
// ELF image or a script with "#!"; Windows: a PE image, whose "MZ" start
// would otherwise make it a DOS program).
bool IsNativeProgram(const std::string& host_path);

// What separates the directories of PATH: ':' on POSIX, ';' on Windows.
char PathListSeparator();
// The directory one entry of PATH names: on Windows without the quotes that
// an entry with blanks may have ("C:\Program Files\DOSBox"), as cmd reads it;
// on POSIX the entry itself.
std::string PathEntryDirectory(std::string_view entry);

// The command interpreter COMSPEC names, or "" when none is set or it is one
// that cannot run the programs' commands (Windows' own cmd.exe, which starts
// no DOS program on 64-bit Windows).
std::string ComspecInterpreter();

// Asks the child to end, then makes it end, and collects it.
void StopChild(pid_t pid);

}  // namespace dos
