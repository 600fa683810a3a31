// Helpers for the tests that run DOS programs through the installed dosshell
// in DOSBox: the DOS stand-ins of dos/ and their DOOM directory (from
// fixtures/dos_fixture.h), a way to run a program with its output captured,
// and directory snapshots.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dos_fixture.h"
#include "run.h"

namespace dosboxtest {

namespace fs = std::filesystem;

// The DOS stand-ins and the DOOM directory of the DOS tools.
using dosfixture::DoomExecutable;
using dosfixture::DosProgram;
using dosfixture::MakeDoomDirectory;
using dosfixture::OnPath;
using dosfixture::WhyNoDos;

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
