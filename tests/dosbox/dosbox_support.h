// Helpers for the tests that run DOS programs through the installed dosshell
// in DOSBox: the DOS stand-ins of dos/, compiled with bcc when first needed,
// a way to run a program with its output captured, and directory snapshots.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace dosboxtest {

namespace fs = std::filesystem;

// The path of a program on PATH, or empty.
std::string OnPath(const std::string& name);

// Why DOS programs cannot be built or run here ("bcc is not installed ..."),
// or empty when they can.
std::string WhyNoDos();

// The .COM image of dos/<name>.c, compiled once per test process.
const std::string& DosProgram(const std::string& name);

// A DOOM 1.2 executable that DOS can run: the DOOM stand-in, as long as the
// real one, with the texts that tell DOOM 1.2 at their 1-based positions.
std::string DoomExecutable();

// A DOOM 1.2 directory with the DOS stand-ins as its tools, the conversion's
// files and empty string tables, ready for an installation.
void MakeDoomDirectory(const fs::path& dir);

// An installed program of this system.
std::string Installed(const std::string& program);
// The installed bin/ first, then PATH as the tests found it.
std::string PathWithInstalled();

struct Env {
  std::vector<std::pair<std::string, std::string>> set;  // replace or add
  std::vector<std::string> unset;
};

struct Outcome {
  std::string output;  // standard output and error, as they came
  int status = -1;     // exit status, 128 + the signal number when a signal ended it
  std::chrono::milliseconds took{0};
};

// Runs argv[0] (a path) in cwd with this process's environment changed by env,
// standard input from /dev/null.
Outcome RunCaptured(const fs::path& cwd, const std::vector<std::string>& argv, const Env& env);

// Every file of a directory, name -> content; files of more than 64 bytes
// (programs) as "<N bytes>".
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const fs::path& dir);

// Every entry below dir, as paths relative to it, sorted.
std::vector<std::string> Tree(const fs::path& dir);

// Processes whose command line mentions text.
std::vector<int> ProcessesMentioning(const std::string& text);

}  // namespace dosboxtest

// Skips the test where bcc or DOSBox is missing.
#define SKIP_WITHOUT_DOS()                                                             \
  do {                                                                                 \
    if (std::string why = ::dosboxtest::WhyNoDos(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)
