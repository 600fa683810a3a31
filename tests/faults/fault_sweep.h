// The crash and fault sweep of a run of voskar: every invocation of every
// system call that changes a file, made by voskar itself or by a command it
// runs, is found by a counting run under strace, and then, one run each, is
// made to fail (ENOSPC, EIO) or to end the whole run (SIGKILL). After each
// such run the next start is taken as a user would take it (complete, and on
// a copy undo), and the directory is compared byte for byte with the result
// of an uninterrupted run or with the directory before it.
//
// strace counts the invocations of a system call per process, so each
// command is traced on its own: COMSPEC is a small wrapper that runs the
// real interpreter, under strace -f only for the command chosen.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sweep {

namespace fs = std::filesystem;

enum class Fault { kKill, kNoSpace, kIoError };
inline constexpr Fault kFaults[] = {Fault::kKill, Fault::kNoSpace, Fault::kIoError};
const char* FaultName(Fault fault);
// For the names of the cases.
void PrintTo(Fault fault, std::ostream* os);

// Every entry of a directory, name -> what it is: a file's bytes, "<dir>",
// or "<link>" and its target.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const fs::path& dir);
// The names added, removed or changed, one per line; empty when alike.
std::string Differences(const Snapshot& want, const Snapshot& got);
// A name a whole-file writer gives its temporary: ".~NAME.~vkXXXXXX".
bool IsTemporaryName(const std::string& name);
void CopyDirectory(const fs::path& from, const fs::path& to);

// One invocation to fault: the command that makes it (0: voskar itself,
// else the command's number in the run, from 1), its system call, and how
// strace finds it: the n-th call of that name in its process, counted among
// the calls that name `path` when a path is given (strace -P).
struct Point {
  int command = 0;
  std::string call;
  int n = 0;
  std::string path;
  std::string seen;    // the call as the counting run saw it
  std::string shared;  // when another process of the command has that call too
};

// How a scenario runs voskar.
struct Setup {
  std::string label;         // "install DOOM 1.2 with the stand-ins"
  fs::path start;            // the directory the run starts from
  std::string key;           // "2" or "3"
  bool undo = false;         // whether a stopped run is also undone
  bool lone_dosbox = false;  // each DOS program on a DOSBox of its own
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> ignored;  // names left out of every comparison
};

struct Counted {
  std::vector<std::string> commands;  // the command lines, in order
  std::vector<Point> points;
  Snapshot result;  // the directory after the counting run
  int status = -1;
  std::string output;
};

class Sweep {
 public:
  // work: a scratch directory for the sweep's own files.
  Sweep(Setup setup, fs::path work);

  // A run without faults and without strace: the result to compare with.
  void MakeReference();
  const Snapshot& Reference() const { return reference_; }
  // The counting run: its commands and every point.
  Counted Count();
  // One faulted run and what follows it; empty when all was as it must be,
  // else what went wrong. `missed` is set when the fault was never reached.
  std::string Try(const Point& point, Fault fault, bool& missed);
  // "command 3 "DmGraph ..." openat #9 (...)".
  std::string Describe(const Point& point) const;

 private:
  struct Ran {
    int status = -1;  // exit status, 128 + signal
    bool hung = false;
    std::string output;
  };
  Ran RunVoskar(const fs::path& dir, const std::string& key,
                const std::vector<std::string>& strace_voskar,
                const std::vector<std::pair<std::string, std::string>>& more_env);
  std::string Compare(const Snapshot& want, const fs::path& dir, bool backups_may_stay) const;

  Setup setup_;
  fs::path work_;
  fs::path wrapper_;
  Snapshot start_;
  Snapshot reference_;
  std::vector<std::string> commands_;
};

// The points to try: every point, or when `every` is more than 1 every
// `every`-th point, starting at `offset`.
std::vector<Point> Sample(const std::vector<Point>& points, int every, int offset);

// Every how many points one is tried: 1 (all)
// when VOSKAR_SWEEP is "all", else VOSKAR_SWEEP_STEP, else `fallback`.
int SweepStep(int fallback);

// Appends one summary line to the file VOSKAR_SWEEP_SUMMARY names, if any,
// and prints it.
void Summarise(const std::string& label, Fault fault, int tried, int found, int missed,
               std::chrono::steady_clock::duration took);

// Why strace cannot inject here, or empty.
std::string WhyNoStrace();

}  // namespace sweep
