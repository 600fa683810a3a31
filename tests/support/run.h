// Running a program of this system, as the staged installation holds it, and
// what it did: its exit status and both outputs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // the exit status; 128 + the signal number when a signal ended it
  std::string out;
  std::string err;
};

// Runs the staged program `program` (a name, see staged.h) with the
// arguments in `dir`, standard input from /dev/null, both outputs collected.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir);

// The lines of a text (an output, a log), without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// "name args..." for failure messages.
std::string CommandText(const std::string& program, const std::vector<std::string>& args);

}  // namespace testsupport
