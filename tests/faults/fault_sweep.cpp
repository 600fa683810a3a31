/*
 * Runs voskar under strace with one system call made to fail or to kill its process, then checks
 * that the game directory is whole or can be made so. Count traces one run and turns its
 * file-changing calls into points; Try repeats the run from a fresh copy with a fault at one
 * point, starts voskar again and compares snapshots. MakeReference has to come before Try, which
 * measures finished runs against reference_. The script that COMSPEC names carries tracing and
 * faults into the commands voskar starts. Runs share the files under work_, so two runs must not
 * overlap there.
 */
#include "fault_sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "ascii.h"
#include "conversion.h"
#include "scratch_dir.h"
#include "staged.h"

extern char** environ;

namespace sweep {

namespace {

// The system calls that change files, as strace names them on x86-64.
const std::vector<std::string> kFdCalls = {
    "write",     "pwrite64", "writev",    "pwritev",  "pwritev2",        "ftruncate",
    "fallocate", "fsync",    "fdatasync", "sendfile", "copy_file_range", "sync_file_range"};
const std::vector<std::string> kOpenCalls = {"open", "openat", "openat2", "creat"};
const std::vector<std::string> kPathCalls = {
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "truncate", "link",
    "linkat", "symlink",  "symlinkat", "mkdir",  "mkdirat",  "rmdir"};

bool In(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The same list goes to the strace on voskar and, through SWEEP_CALLS, to the wrapper's strace, so
// both kinds of log hold the same calls.
std::string CallList() {
  std::string list;
  for (const auto* group : {&kFdCalls, &kOpenCalls, &kPathCalls})
    for (const std::string& call : *group) list += (list.empty() ? "" : ",") + call;
  return list;
}

// A file that cannot be opened reads as empty. Try leans on this: with no inject.log there is no
// mark of a fault, and the point counts as missed.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int kRunLimitSeconds = 300;

// Try looks for this text word for word in the next start's output. If voskar's wording changes
// and this does not, an offer that was made is taken for none.
const char* const kInstallOffer =
    "The last installation did not finish: press 2 to complete it, 3 to undo it.";
const char* const kUninstallOffer =
    "The last un-installation did not finish: press 3 to complete it.";

// The interpreter COMSPEC names during the sweep.
const char* const kWrapper = R"(#!/bin/sh
# Runs the interpreter as voskar asked; the command chosen runs under strace.
w=$SWEEP_WORK
n=$(( $(cat "$w/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$w/count"
printf '%s\n' "$2" >> "$w/commands"
case "$SWEEP_MODE" in
count)
  [ -n "$SWEEP_LONE_DOSBOX" ] && unset DOSSHELL_SESSION
  exec strace -f -ff -y -o "$w/cmd$n" -e trace="$SWEEP_CALLS" "$SWEEP_SHELL" "$@" ;;
inject)
  if [ "$n" = "$SWEEP_COMMAND" ]; then
    [ -n "$SWEEP_LONE_DOSBOX" ] && unset DOSSHELL_SESSION
    strace -f -o "$w/inject.log" $SWEEP_STRACE "$SWEEP_SHELL" "$@"
    s=$?
    # The whole run ends with the process the fault killed.
    if [ "$SWEEP_FAULT" = KILL ] && grep -q 'killed by SIGKILL' "$w/inject.log"; then
      kill -KILL 0
    fi
    exit $s
  fi ;;
esac
exec "$SWEEP_SHELL" "$@"
)";

// One call of a strace log.
struct Call {
  std::string name;
  // The whole log line with its result, because Changes looks in it for open flags and for ENOENT.
  std::string line;
  std::vector<std::string> strings;   // its quoted path arguments
  std::vector<std::string> fd_paths;  // the paths of its descriptor arguments
};

// A process's calls as strace -ff -y logged them, in order.
std::vector<Call> ReadCalls(const fs::path& log) {
  std::vector<Call> calls;
  std::istringstream in(ReadWhole(log));
  // Only a line that starts with a call's name is a call, so strace's notes on signals and exits,
  // which start with --- or +++, are passed over.
  static const std::regex head(R"(^([a-z0-9_]+)\()");
  // A backslash and the character after it are taken together, so an escaped quote does not end
  // the string. The text captured keeps strace's escapes.
  static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  // With -y a descriptor is printed as 3</tmp/a>, which gives /tmp/a. AT_FDCWD is not a number and
  // so gives no path, even when a directory follows it.
  static const std::regex fd_path(R"((?:^|[(, ])\d+<([^>]*)>)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // A call that strace splits is counted by its first half alone; the resumed half would
    // otherwise raise the occurrence number.
    if (line.find("<... ") != std::string::npos || !std::regex_search(line, m, head)) continue;
    Call call;
    call.name = m[1];
    call.line = line;
    // Up to the result: the arguments.
    std::string args = line.substr(m.length(0));
    // An open's result is itself printed as a descriptor: in openat(AT_FDCWD, "a", O_RDONLY) =
    // 3</tmp/a> the 3</tmp/a> would pass for an argument if the text were not cut here.
    if (std::size_t end = args.rfind(") = "); end != std::string::npos) args.resize(end);
    // Quoted text is a path only in these two groups. In a write it is the data written, which
    // must not be taken for a file name.
    if (In(kOpenCalls, call.name) || In(kPathCalls, call.name))
      for (std::sregex_iterator i(args.begin(), args.end(), quoted), e; i != e; ++i)
        call.strings.push_back((*i)[1]);
    for (std::sregex_iterator i(args.begin(), args.end(), fd_path), e; i != e; ++i)
      call.fd_paths.push_back((*i)[1]);
    calls.push_back(std::move(call));
  }
  return calls;
}

// Pipes and sockets are printed as pipe:[123] and the like, without a leading slash, so they fall
// out here along with devices and /proc.
bool IsFilePath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.rfind("/dev/", 0) != 0 &&
         path.rfind("/proc/", 0) != 0;
}

// Whether the call changes a file (or may: a rename that fails is tried too).
// What the run writes to its output, which the sweep keeps in a file, is not
// a change of a file.
bool Changes(const Call& call, const std::string& output) {
  // A removal of what is gone already changes nothing; whether it is made at
  // all depends on which process of a session got there first.
  if (call.line.find("= -1 ENOENT") != std::string::npos) return false;
  if (std::find(call.fd_paths.begin(), call.fd_paths.end(), output) != call.fd_paths.end())
    return false;
  if (In(kFdCalls, call.name)) {
    // The descriptor written: the first, or copy_file_range's third.
    return std::any_of(call.fd_paths.begin(), call.fd_paths.end(), IsFilePath);
  }
  if (In(kOpenCalls, call.name)) {
    if (!call.strings.empty() &&
        (call.strings[0].rfind("/dev/", 0) == 0 || call.strings[0].rfind("/proc/", 0) == 0))
      return false;
    // creat has no flags to look for. The other opens are judged by the flag names in the log
    // line, so a plain O_RDONLY open is no point.
    if (call.name == "creat") return true;
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
      if (call.line.find(flag) != std::string::npos) return true;
    return false;
  }
  return In(kPathCalls, call.name);
}

// What strace -P takes `path` to be: the text as given and, for a name in
// the directory, its absolute form.
bool Matches(const Call& call, const std::string& path, const std::string& absolute) {
  for (const std::string& s : call.strings)
    if (s == path || s == absolute) return true;
  // Descriptor paths are compared in absolute form alone, as that is how strace -y prints files.
  for (const std::string& p : call.fd_paths)
    if (p == absolute) return true;
  return false;
}

// With dir /w/doom, both A and ./A become /w/doom/A. Nothing else is normalised: ../A keeps its
// dots.
std::string Absolute(const fs::path& dir, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string rest = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  return (dir / rest).string();
}

// The points of one command from the logs of its processes.
void AddPoints(int command, const std::vector<std::vector<Call>>& processes, const fs::path& dir,
               const std::string& output, std::vector<Point>& points) {
  for (std::size_t p = 0; p < processes.size(); ++p) {
    std::map<std::string, int> seen;
    for (const Call& call : processes[p]) {
      // Counted before the filter, since strace's when= counts calls that change nothing as well.
      // If a process opens one file to read and then one to write, the second open is the point,
      // with n 2.
      int n = ++seen[call.name];
      if (!Changes(call, output)) continue;
      Point point;
      point.command = command;
      point.call = call.name;
      point.n = n;
      point.seen = call.line.size() > 160 ? call.line.substr(0, 160) + "..." : call.line;
      // Names the processes other than p that make at least point.n such calls. strace -f counts
      // for each process apart, so the fault would strike in those too. point.n is read when the
      // lambda runs, so the second use below compares with the number narrowed by path.
      auto others_with = [&](auto counts) {
        std::string who;
        for (std::size_t q = 0; q < processes.size(); ++q)
          if (q != p && counts(processes[q]) >= point.n) who += " process " + std::to_string(q);
        return who;
      };
      auto all_of_name = [&](const std::vector<Call>& calls) {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const Call& c) { return c.name == call.name; }));
      };
      std::string shared = others_with(all_of_name);
      if (!shared.empty()) {
        // Another process makes as many of these calls: count only those
        // that name this call's file.
        std::string path = !call.strings.empty()    ? call.strings[0]
                           : !call.fd_paths.empty() ? call.fd_paths[0]
                                                    : "";
        std::string absolute = Absolute(dir, path);
        // Counts the calls of this name that match the path, up to and including upto, or to the
        // end when upto is null. For opens of A, B and A, the last is number 3 by name but number
        // 2 among those naming A. upto is compared by address, so it must point into the list
        // passed.
        auto named = [&](const std::vector<Call>& calls, const Call* upto) {
          int k = 0;
          for (const Call& c : calls) {
            if (c.name == call.name && Matches(c, path, absolute)) ++k;
            if (&c == upto) break;
          }
          return k;
        };
        point.path = path;
        point.n = named(processes[p], &call);
        shared = others_with([&](const std::vector<Call>& calls) { return named(calls, nullptr); });
      }
      // Still not empty if another process reaches the same number with the same path; the point
      // then cannot be pinned to one process.
      point.shared = shared;
      points.push_back(point);
    }
  }
}

// The last lines of a run's output, where what went wrong is said.
std::string Tail(const std::string& output) {
  // The loop takes one step more than this, because in output that ends with a newline the first
  // step finds just that newline.
  constexpr int kLines = 12;
  std::size_t at = output.size();
  for (int n = 0; n <= kLines && at != std::string::npos && at > 0; ++n)
    at = output.rfind('\n', at - 1);
  std::string tail = at == std::string::npos ? output : output.substr(at + 1);
  if (!tail.empty() && tail.back() != '\n') tail += '\n';
  std::string indented;
  std::istringstream in(tail);
  for (std::string line; std::getline(in, line);) indented += "    | " + line + "\n";
  return indented;
}

std::string Quote(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kKill:
      return "KILL";
    case Fault::kNoSpace:
      return "ENOSPC";
    case Fault::kIoError:
      return "EIO";
  }
  return "?";
}

void PrintTo(Fault fault, std::ostream* os) {
  *os << FaultName(fault);
}

// Looks at one level only: a subdirectory is recorded as present, but its contents are not
// compared.
Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snap;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // Asked before is_directory, which follows links and would record a link to a directory as a
    // directory.
    if (e.is_symlink())
      snap[name] = "<link>" + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      snap[name] = "<dir>";
    else
      snap[name] = ReadWhole(e.path());
  }
  return snap;
}

// An empty result means the snapshots are equal, and callers test for that. The first loop finds
// what is missing or changed, the second what is extra.
std::string Differences(const Snapshot& want, const Snapshot& got) {
  std::string text;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end())
      text += "  missing " + name + "\n";
    else if (it->second != bytes)
      text += "  changed " + name + " (" + std::to_string(it->second.size()) + " bytes, not " +
              std::to_string(bytes.size()) + ")\n";
  }
  for (const auto& [name, bytes] : got)
    if (!want.count(name))
      text += "  extra " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return text;
}

// The whole name must fit, as .~DOOM.EXE.~vkAb12Cd does; five or seven characters after vk do not.
bool IsTemporaryName(const std::string& name) {
  static const std::regex temporary(R"(\.~.+\.~vk[A-Za-z0-9]{6})");
  return std::regex_match(name, temporary);
}

// The target is removed first so that nothing from an earlier run survives into this one. Links
// are copied as links, because a snapshot records a link by its target and would differ if it
// became a file.
void CopyDirectory(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

Sweep::Sweep(Setup setup, fs::path work) : setup_(std::move(setup)), work_(std::move(work)) {
  wrapper_ = work_ / "comspec";
  testsupport::WriteFile(wrapper_, kWrapper);
  ::chmod(wrapper_.c_str(), 0755);
  start_ = TakeSnapshot(setup_.start);
  // Ignored names are dropped from this snapshot and from those compared with it later; dropping
  // them on one side only would show up as a difference.
  for (const std::string& name : setup_.ignored) start_.erase(name);
}

Sweep::Ran Sweep::RunVoskar(const fs::path& dir, const std::string& key,
                            const std::vector<std::string>& strace_voskar,
                            const std::vector<std::pair<std::string, std::string>>& more_env) {
  // The wrapper numbers commands from the count file, so a leftover would shift the numbers, and
  // an old inject.log could pass for proof that this run's fault struck.
  for (const char* name : {"count", "commands", "inject.log"}) {
    std::error_code ec;
    fs::remove(work_ / name, ec);
  }
  testsupport::WriteFile(work_ / "keys", key);
  // A temporary directory of the run's own, empty: what other runs keep in a
  // shared one (sessions to look at and clear away) would change how many
  // calls this run makes.
  std::error_code ec;
  fs::remove_all(work_ / "tmp", ec);
  fs::create_directories(work_ / "tmp");
  // The mode pass matches no case in the wrapper, which then simply runs the shell. Count and Try
  // replace it through more_env, which is added last and so wins.
  std::vector<std::pair<std::string, std::string>> set = {
      {"COMSPEC", wrapper_.string()}, {"TMPDIR", (work_ / "tmp").string()},
      {"SWEEP_WORK", work_.string()}, {"SWEEP_SHELL", staged::Program("dosshell")},
      {"SWEEP_CALLS", CallList()},    {"SWEEP_LONE_DOSBOX", setup_.lone_dosbox ? "1" : ""},
      {"SWEEP_MODE", "pass"},
  };
  for (const auto& e : setup_.env) set.push_back(e);
  for (const auto& e : more_env) set.push_back(e);
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e, name = entry.substr(0, entry.find('='));
    if (std::none_of(set.begin(), set.end(), [&](const auto& s) { return s.first == name; }))
      entries.push_back(entry);
  }
  // The later of two settings of a name counts.
  std::map<std::string, std::string> chosen;
  for (const auto& [name, value] : set) chosen[name] = value;
  for (const auto& [name, value] : chosen) entries.push_back(name + "=" + value);

  std::vector<std::string> words = strace_voskar;
  words.push_back(staged::Program("voskar"));
  // These pointers lead into words and entries, so neither vector may change before posix_spawn
  // has returned.
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The run: a process group of its own, the keys as its input, both
  // outputs into one file, in dir.
  std::string keys = (work_ / "keys").string(), out = (work_ / "output").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, keys.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Both outputs share one open file and thus one offset; opened separately, they would write over
  // each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Comes after the opens, as the actions run in order and a relative keys or output path must
  // resolve from the caller's directory.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group with the child's own number. The kill of -pid below therefore
  // reaches the commands voskar started, and the wrapper's kill -KILL 0 does not reach the test
  // itself.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);

  Ran ran;
  // A pidfd becomes readable when the process ends, which lets poll wait with a limit and without
  // collecting the process. A poll result of 0 is the time limit.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) throw std::runtime_error("pidfd_open failed");
  pollfd ended = {pidfd, POLLIN, 0};
  ran.hung = ::poll(&ended, 1, kRunLimitSeconds * 1000) == 0;
  ::close(pidfd);
  // The group ends with its first process (while it is not yet collected,
  // its number cannot name another group).
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal reads as in a shell: SIGKILL gives 128 + 9 = 137. A hung first process is
  // killed above and reads the same, so hung has to be looked at to tell the two apart.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ran.output = ReadWhole(out);
  return ran;
}

void Sweep::MakeReference() {
  fs::path dir = work_ / "doom";
  CopyDirectory(setup_.start, dir);
  Ran r = RunVoskar(dir, setup_.key, {}, {});
  if (r.status != 0)
    throw std::runtime_error(setup_.label + ": the run without faults ended with " +
                             std::to_string(r.status) + ":\n" + r.output);
  reference_ = TakeSnapshot(dir);
  for (const std::string& name : setup_.ignored) reference_.erase(name);
}

Counted Sweep::Count() {
  fs::path dir = work_ / "doom";
  CopyDirectory(setup_.start, dir);
  // Logs are named by process number, so one left from an earlier count would be read as a further
  // process of the command. The prefix spares comspec and commands.
  for (const auto& e : fs::directory_iterator(work_))
    if (e.path().filename().string().rfind("cmd", 0) == 0) fs::remove(e.path());
  fs::path own = work_ / "voskar.count";
  // This strace has no -f. A process can have only one tracer, so voskar's children must stay
  // untraced for the wrapper to put its own strace on them.
  Ran r = RunVoskar(dir, setup_.key,
                    {"/usr/bin/strace", "-y", "-o", own.string(), "-e", "trace=" + CallList()},
                    {{"SWEEP_MODE", "count"}});
  Counted c;
  c.status = r.status;
  c.output = r.output;
  c.result = TakeSnapshot(dir);
  for (const std::string& name : setup_.ignored) c.result.erase(name);
  std::istringstream lines(ReadWhole(work_ / "commands"));
  for (std::string line; std::getline(lines, line);) c.commands.push_back(line);
  commands_ = c.commands;

  const std::string output = (work_ / "output").string();
  AddPoints(0, {ReadCalls(own)}, dir, output, c.points);
  for (std::size_t n = 1; n <= c.commands.size(); ++n) {
    std::vector<fs::path> logs;
    // The closing dot keeps command 1 from picking up the logs of command 10: cmd1. is no prefix
    // of cmd10.4321.
    std::string prefix = "cmd" + std::to_string(n) + ".";
    for (const auto& e : fs::directory_iterator(work_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) logs.push_back(e.path());
    // In the order the processes started (their numbers grow, barring a wrap).
    std::sort(logs.begin(), logs.end(), [](const fs::path& a, const fs::path& b) {
      return std::stol(a.extension().string().substr(1)) <
             std::stol(b.extension().string().substr(1));
    });
    std::vector<std::vector<Call>> processes;
    for (const fs::path& log : logs) processes.push_back(ReadCalls(log));
    AddPoints(static_cast<int>(n), processes, dir, output, c.points);
  }
  return c;
}

// Commands are numbered from 1 and 0 is voskar itself. The command's text comes from the last
// Count; without one it is shown as a question mark.
std::string Sweep::Describe(const Point& point) const {
  std::string text = point.command == 0
                         ? std::string("voskar itself")
                         : "command " + std::to_string(point.command) + " " +
                               Quote(point.command <= static_cast<int>(commands_.size())
                                         ? commands_[static_cast<std::size_t>(point.command - 1)]
                                         : "?");
  text += ", " + point.call + " #" + std::to_string(point.n);
  if (!point.path.empty()) text += " of those naming " + point.path;
  text += " (" + point.seen + ")";
  return text;
}

std::string Sweep::Compare(const Snapshot& wanted, const fs::path& dir,
                           bool backups_may_stay) const {
  Snapshot got = TakeSnapshot(dir);
  for (const std::string& name : setup_.ignored) got.erase(name);
  // The record of what an installation reached only ever marks a step done:
  // a fault that kept it from being written leaves the run as whole.
  Snapshot want = wanted;
  if (!got.count(".VOSKAR.INS")) want.erase(".VOSKAR.INS");
  if (backups_may_stay) {
    // What an installation makes beside the moved executable and the launcher.
    for (const std::string& name : conversion::MadeByInstallation()) {
      // These two are not excused: if either stays after an undo, it is reported as extra.
      if (name == conversion::kMovedExe || name == conversion::kLauncher) continue;
      auto it = got.find(name);
      auto made = reference_.find(name);
      // A backup may stay as the installation made it, and only so.
      if (it != got.end() && !want.count(name) && made != reference_.end() &&
          made->second == it->second)
        got.erase(it);
    }
  }
  // The installation's record of itself only ever proves a step: a run that
  // could not write it has ended as well without it.
  const std::string install_record = ".VOSKAR.INS";
  if (want.count(install_record) && !got.count(install_record)) {
    Snapshot without = want;
    without.erase(install_record);
    return Differences(without, got);
  }
  return Differences(want, got);
}

// Returns an empty string when the outcome is acceptable, otherwise a report. Acceptable are a run
// that reports success and matches the reference, an interrupted run whose next start offers to
// finish and does, and one without an offer whose directory was untouched or already complete. An
// untouched one must also reach the reference on the next run.
std::string Sweep::Try(const Point& point, Fault fault, bool& missed) {
  missed = false;
  fs::path dir = work_ / "doom";
  CopyDirectory(setup_.start, dir);
  std::string spec = fault == Fault::kKill      ? "signal=KILL"
                     : fault == Fault::kNoSpace ? "error=ENOSPC"
                                                : "error=EIO";
  std::vector<std::string> args;
  // With -P strace counts only calls that name this path, which is how AddPoints numbered the
  // point when it set one.
  if (!point.path.empty()) args = {"-P", point.path};
  args.insert(args.end(),
              {"-e", "trace=" + point.call, "-e",
               "inject=" + point.call + ":" + spec + ":when=" + std::to_string(point.n)});
  fs::path log = work_ / "inject.log";
  Ran r;
  if (point.command == 0) {
    std::vector<std::string> strace = {"/usr/bin/strace", "-q", "-o", log.string()};
    strace.insert(strace.end(), args.begin(), args.end());
    r = RunVoskar(dir, setup_.key, strace, {});
  } else {
    // The wrapper expands SWEEP_STRACE unquoted to split it back into arguments, so none of them,
    // the path included, may contain white space.
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    r = RunVoskar(dir, setup_.key, {},
                  {{"SWEEP_MODE", "inject"},
                   {"SWEEP_COMMAND", std::to_string(point.command)},
                   {"SWEEP_STRACE", joined},
                   {"SWEEP_FAULT", FaultName(fault)}});
  }
  // Read now, because the next RunVoskar deletes the log.
  std::string traced = ReadWhole(log);
  bool reached = traced.find("(INJECTED)") != std::string::npos ||
                 (fault == Fault::kKill && traced.find("killed by SIGKILL") != std::string::npos);
  if (r.hung)
    return "the faulted run did not end within " + std::to_string(kRunLimitSeconds) + " s";
  if (!reached) {
    missed = true;
    return "the fault was never injected: the run no longer makes this call";
  }
  const bool uninstall = setup_.key == "3";
  const char* offer = uninstall ? kUninstallOffer : kInstallOffer;
  // Taken before the next start, which works in the same directory and changes it.
  Snapshot after = TakeSnapshot(dir);
  for (const std::string& name : setup_.ignored) after.erase(name);

  // An error may be overcome, but a status of 0 claims complete success, so the directory must
  // then equal the reference with no second run to help.
  if (fault != Fault::kKill && r.status == 0) {
    std::string diff = Compare(reference_, dir, false);
    if (!diff.empty())
      return "the run ended with status 0, but the directory is not that of an uninterrupted "
             "run:\n" +
             diff + "its output ends:\n" + Tail(r.output);
    return "";
  }

  std::string stop = fault == Fault::kKill ? "killed" : "ended with " + std::to_string(r.status);
  fs::path copy = work_ / "undo";
  // Copied before the next start completes the work in dir, so that undoing is tried from the same
  // interrupted state.
  if (setup_.undo) CopyDirectory(dir, copy);
  Ran next = RunVoskar(dir, setup_.key, {}, {});
  if (next.hung) return "the run " + stop + "; the next start did not end";
  bool offered = next.output.find(offer) != std::string::npos;
  std::string problems;
  if (offered) {
    std::string diff = Compare(reference_, dir, false);
    if (next.status != 0 || !diff.empty())
      problems += "the run " + stop + "; completing it (key " + setup_.key + ") ended with " +
                  std::to_string(next.status) + " and left:\n" + diff + "its output ends:\n" +
                  Tail(next.output);
    if (setup_.undo) {
      Ran undo = RunVoskar(copy, "3", {}, {});
      // Undoing must lead back to the start, not to the reference; backups the installation made
      // may remain if their bytes are unchanged.
      std::string undiff = Compare(start_, copy, true);
      if (undo.hung || undo.status != 0 || !undiff.empty())
        problems += "the run " + stop + "; undoing it (key 3) ended with " +
                    std::to_string(undo.status) + " and left, beside the backups:\n" + undiff +
                    "its output ends:\n" + Tail(undo.output);
    }
    return problems;
  }
  // A run stopped while writing a temporary file leaves that file behind, yet has not touched the
  // real ones; such leftovers do not count as a change.
  Snapshot untouched = after;
  for (auto it = untouched.begin(); it != untouched.end();)
    it = IsTemporaryName(it->first) ? untouched.erase(it) : std::next(it);
  if (untouched == start_) {
    std::string diff = Compare(reference_, dir, false);
    if (next.status != 0 || !diff.empty())
      return "the run " + stop + " before any change; the next run (key " + setup_.key +
             ") ended with " + std::to_string(next.status) + " and left:\n" + diff +
             "its output ends:\n" + Tail(next.output);
    return "";
  }
  if (after == reference_) return "";  // it had done everything
  return "the run " + stop + " and the next start offers nothing (\"" + offer +
         "\" missing), but the directory changed:\n" + Differences(start_, after) +
         "the faulted run's output ends:\n" + Tail(r.output) + "the next start's output ends:\n" +
         Tail(next.output);
}

// With every 3 and offset 4, 4 % 3 = 1 picks indices 1, 4, 7 and so on, so different offsets cover
// different points. An every of 1 or less takes all points and never reaches the division.
std::vector<Point> Sample(const std::vector<Point>& points, int every, int offset) {
  std::vector<Point> chosen;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (every <= 1 || static_cast<int>(i % static_cast<std::size_t>(every)) == offset % every)
      chosen.push_back(points[i]);
  return chosen;
}

int SweepStep(int fallback) {
  const char* all = std::getenv("VOSKAR_SWEEP");
  if (all != nullptr && std::string(all) == "all") return 1;
  const char* step = std::getenv("VOSKAR_SWEEP_STEP");
  // Text that is no number reads as 0 and is raised to 1, which means every point. The fallback
  // serves only when the variable is unset or empty.
  if (step != nullptr && *step != '\0') return std::max(1, std::atoi(step));
  return fallback;
}

void Summarise(const std::string& label, Fault fault, int tried, int found, int missed,
               std::chrono::steady_clock::duration took) {
  char line[400];
  std::snprintf(line, sizeof line,
                "sweep: %s, %s: %d points tried, %d faults found, %d missed, %.1f s\n",
                label.c_str(), FaultName(fault), tried, found, missed,
                std::chrono::duration<double>(took).count());
  std::fputs(line, stdout);
  std::fflush(stdout);
  // Appended, so that the lines of several sweeps gather in one file.
  if (const char* file = std::getenv("VOSKAR_SWEEP_SUMMARY"); file != nullptr && *file != '\0') {
    std::ofstream out(file, std::ios::app);
    out << line;
  }
}

// An empty answer means strace can be used. It is worked out once and kept, so later calls start
// no further process.
std::string WhyNoStrace() {
  static const std::string why = [] {
    if (::access("/usr/bin/strace", X_OK) != 0)
      return std::string("strace is not installed (apt-get install strace)");
    // Being installed is not enough, since a system can forbid ptrace; only tracing a trivial
    // program shows that it works.
    int status = std::system("/usr/bin/strace -q -o /dev/null /bin/true >/dev/null 2>&1");
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::string("strace cannot trace here (ptrace is not allowed)");
    return std::string();
  }();
  return why;
}

}  // namespace sweep
