// Outside programs: finding the file a command names, and running it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dosshell {

struct FoundProgram {
  std::string host_path;   // where it lives on the host
  std::string dos_name;    // its DOS name, as messages show it
  std::string entry = {};  // the entry of this executable that it is ("kelpo"), or ""
};

// The file a command word names. Without an extension: in the current
// directory, then in each directory of PATH, NAME.COM, NAME.EXE, NAME.BAT and
// then NAME itself when it is a native program; with one, only that name. A
// word with a DOS directory is looked for in that directory only. Names match
// without regard to letter case; the current directory decides first in any
// case, and then the first directory of PATH that holds the name as typed, in
// capitals or in small letters; a name in another mix of cases there counts
// only when none does. Only normal files count.
std::optional<FoundProgram> FindProgram(std::string_view word);

bool IsBatchFile(const FoundProgram& program);
// A DOS program, which runs in DOSBox: not a program of this system, and an MZ
// header or the extension .COM or .EXE (DOS goes by the header, not the name:
// a file with neither header and a program's extension runs as a .COM image).
bool IsDosProgram(const FoundProgram& program);

// The directories of PATH, in order; empty entries left out.
std::vector<std::string> PathDirectories();

// Runs a program in the current directory on the shared terminal and waits for
// it; returns its exit status, or 1 with a message when it cannot run here.
// tail is the text after the command's name, as typed: a native program gets
// its words as arguments, a DOS program (run in DOSBox) the text itself.
// from_batch tells a line of a batch file from a command given with /C.
int RunFoundProgram(const FoundProgram& program, std::string_view tail, bool from_batch);

}  // namespace dosshell
