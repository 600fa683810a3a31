// Running a program and what it did: its exit status and its outputs. Run is
// for the programs of this system as the staged installation holds them;
// RunProcess for any program, with its environment and input chosen.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // the exit status; 128 + the signal number when a signal ended it
  std::string out;  // standard output (with standard error, as they came, when merged)
  std::string err;
  std::chrono::milliseconds took{0};
};

struct Process {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::filesystem::path dir;      // where it runs
  std::string input;              // its standard input (less than a pipe holds); empty: /dev/null
  bool merge_output = false;      // standard error goes to `out` too, in the order written
  // The environment: this process's, or none at all when `clean_env`, with
  // `unset_env` taken out and `set_env` put in.
  bool clean_env = false;
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
};

// Runs the process to its end, collecting what it writes. A program that
// cannot be started ends with status 127.
RunResult RunProcess(const Process& process);

// Runs the staged program `program` (a name, see staged.h) with the
// arguments in `dir`, standard input empty, both outputs collected apart.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir);

// The lines of a text (an output, a log), without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// "name args..." for failure messages.
std::string CommandText(const std::string& program, const std::vector<std::string>& args);

}  // namespace testsupport
