// Outside programs: finding the file a command names, and running it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dosshell {

struct FoundProgram {
  std::string host_path;  // where it lives on the host
  std::string dos_name;   // its DOS name, as messages show it
};

// The file a command word names. Without an extension: in the current
// directory, then in each directory of PATH, NAME.COM, NAME.EXE, NAME.BAT and
// then NAME itself when it is a native program; with one, only that name. A
// word with a DOS directory is looked for in that directory only. Names match
// without regard to letter case; only normal files count.
std::optional<FoundProgram> FindProgram(std::string_view word);

bool IsBatchFile(const FoundProgram& program);

// Runs a program in the current directory on the shared terminal and waits for
// it; returns its exit status, or 1 with a message when it cannot run here.
int RunProgram(const FoundProgram& program, const std::vector<std::string>& args);

}  // namespace dosshell
