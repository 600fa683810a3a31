// Running command lines and batch files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "builtins.h"

namespace dosshell {

// How one line ended: its exit status, and the batch file it named, which is to
// run next in place of whatever batch file the line came from.
struct LineResult {
  int status = 0;
  std::optional<std::string> batch;  // host path
};

// Runs one command line: a built-in, or the program or batch file it names.
LineResult RunLine(ShellState& state, std::string_view line);

// Runs a batch file line by line, to its end or to a line that names another
// batch file (which then takes its place, as DOS does without CALL).
LineResult RunBatchFile(ShellState& state, const std::string& host_path);

// Runs a line given with /C, and every batch file it leads to; the exit status.
int RunCommandLine(ShellState& state, std::string_view line);

}  // namespace dosshell
