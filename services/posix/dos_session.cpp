// Sessions on POSIX: the primitives of session_host.h, the keeper's start
// and the lone worker.
//
// The keeper is forked by the command that starts the worker. It makes a
// session of its own (setsid), so that no Ctrl-C or hang-up of the terminal
// reaches it, and starts the worker in a process group of its own within
// that session: a wrapper script and the DOSBox it starts share the group,
// and the group is never orphaned while it is stopped. Between commands the
// group is stopped (SIGSTOP). The keeper sleeps in poll() on process
// descriptors of the worker and the owner; a command waits on the worker's
// and on inotify's notes of its marks.
#include "dos_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "session_host.h"

namespace dos {

namespace session {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 0 for none: never a number that kill() would take for a group or for all.
pid_t PidOf(const ProcessMark& mark) {
  return mark.id <= 0x7fffffff ? static_cast<pid_t>(mark.id) : 0;
}

int PidFd(pid_t pid) {
  return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
}

// The state letter of /proc/PID/stat ('R', 'S', 'T' stopped, 'Z' ended and
// not yet reaped...), or '?'.
char StateOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return '?';
  std::string_view stat(buf, static_cast<std::size_t>(n));
  std::size_t paren = stat.rfind(')');
  return paren == std::string_view::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Running, and not only waiting to be reaped.
bool PidAlive(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  return StateOf(pid) != 'Z';
}

// Waits for the process behind a process descriptor to end, up to `limit`.
void AwaitPid(int pidfd, pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (PidAlive(pid)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    struct pollfd p = {pidfd, POLLIN, 0};
    if (pidfd >= 0)
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    else
      ::usleep(10 * 1000);
  }
}

// Waits, a moment at most, until no process of the group is left: a member
// made to end may still be on its way out when its leader has gone.
void AwaitGroupGone(pid_t group) {
  for (int i = 0; i < 300 && group > 0 && (::kill(-group, 0) == 0 || errno != ESRCH); ++i)
    ::usleep(10 * 1000);
}

// Ends the process group led by `leader`. Gently: asked to end (a stopped one
// woken to hear it), given a moment to write out what it holds; then made to.
void EndGroup(pid_t leader, int pidfd, bool gently) {
  if (leader <= 0) return;
  if (gently) {
    ::kill(-leader, SIGTERM);
    ::kill(-leader, SIGCONT);
    AwaitPid(pidfd, leader, 3s);
  }
  ::kill(-leader, SIGKILL);
  AwaitPid(pidfd, leader, 3s);
}

void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Ends a child's group for good: the child reaped (unless `reaped`), then
// what a wrapper started and left.
void EndChildGroup(pid_t pid, bool reaped) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  if (!reaped) Reap(pid);
  ::kill(-pid, SIGKILL);
  AwaitGroupGone(pid);
}

// Whether the worker of a keeper has been reaped already: its group is then
// ended by its id alone.
bool g_kept_reaped = false;

}  // namespace

Handle OpenLock(const std::string& path, bool& missing) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  missing = fd < 0 && errno == ENOENT;
  return fd < 0 ? kNoHandle : fd;
}

bool Lock(Handle lock, bool wait) {
  if (lock == kNoHandle) return false;
  int fd = static_cast<int>(lock);
  if (!wait) return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

void CloseLock(Handle lock) {
  if (lock != kNoHandle) ::close(static_cast<int>(lock));
}

std::string MarkText(const ProcessMark& mark) {
  return std::to_string(mark.id);
}

bool ReadMark(std::string_view& words, ProcessMark& mark) {
  words.remove_prefix(std::min(words.size(), words.find_first_not_of(' ')));
  std::size_t digits = std::min(words.size(), words.find_first_not_of("0123456789"));
  if (digits == 0 || digits > 9) return false;
  mark = {std::strtoull(std::string(words.substr(0, digits)).c_str(), nullptr, 10), 0};
  words.remove_prefix(digits);
  return true;
}

ProcessMark OwnMark() {
  return {static_cast<std::uint64_t>(::getpid()), 0};
}

bool Alive(const ProcessMark& mark) {
  return PidAlive(PidOf(mark));
}

// They all have the session in their environment.
bool OfSession(const ProcessMark& mark, const std::string& entry) {
  if (mark.id == 0) return false;
  int fd = ::open(("/proc/" + std::to_string(mark.id) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string env;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    env.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  for (std::size_t at = 0; at < env.size();) {
    std::size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (std::string_view(env).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

void AwaitEnd(const ProcessMark& mark, std::chrono::milliseconds limit) {
  int fd = PidFd(PidOf(mark));
  AwaitPid(fd, PidOf(mark), limit);
  if (fd >= 0) ::close(fd);
}

Unit::Unit(const ProcessMark& mark) : mark_(mark) {
  if (mark.id != 0) handle_ = PidFd(PidOf(mark));
}

Unit::~Unit() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

Unit::Unit(Unit&& other) noexcept
    : mark_(std::exchange(other.mark_, {})), handle_(std::exchange(other.handle_, kNoHandle)) {}

Unit& Unit::operator=(Unit&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    mark_ = std::exchange(other.mark_, {});
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

bool Unit::Running() const {
  return PidAlive(PidOf(mark_));
}

void Unit::End(bool gently) {
  EndGroup(PidOf(mark_), static_cast<int>(handle_), gently);
}

void Unit::Suspend() {
  pid_t pid = PidOf(mark_);
  if (pid <= 0) return;
  ::kill(-pid, SIGSTOP);
  // The stop takes effect when the worker next comes to run: the command
  // ends once it has.
  for (int i = 0; i < 1000 && StateOf(pid) != 'T' && PidAlive(pid); ++i) ::usleep(1000);
}

void Unit::Resume() {
  if (PidOf(mark_) > 0) ::kill(-PidOf(mark_), SIGCONT);
}

DirectoryNotes::DirectoryNotes(const std::string& file) {
  if (file.empty()) return;
  int notes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::string dir = fs::path(file).parent_path().string();
  if (notes >= 0 &&
      ::inotify_add_watch(notes, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    ::close(notes);
    notes = -1;
  }
  if (notes >= 0) notes_ = notes;
}

DirectoryNotes::~DirectoryNotes() {
  if (notes_ != kNoHandle) ::close(static_cast<int>(notes_));
}

void DirectoryNotes::Sleep(const Unit& worker, std::chrono::milliseconds most) {
  int notes = notes_ == kNoHandle ? -1 : static_cast<int>(notes_);
  struct pollfd p[2] = {{static_cast<int>(worker.Watched()), POLLIN, 0}, {notes, POLLIN, 0}};
  ::poll(p, 2, static_cast<int>(most.count()));
  if (notes >= 0) {
    char buf[4096];
    while (::read(notes, buf, sizeof buf) > 0) {
    }
  }
}

namespace {

volatile sig_atomic_t ending_signal = 0;
struct sigaction old_term {};
struct sigaction old_hup {};

void NoteEnding(int sig) {
  ending_signal = sig;
}

}  // namespace

// The worker, which no signal of the terminal reaches, is ended first.
NotedEndings::NotedEndings() {
  ending_signal = 0;
  struct sigaction note {};
  note.sa_handler = NoteEnding;
  sigemptyset(&note.sa_mask);
  ::sigaction(SIGTERM, &note, &old_term);
  ::sigaction(SIGHUP, &note, &old_hup);
}

NotedEndings::~NotedEndings() {
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
}

bool NotedEndings::Noted() const {
  return ending_signal != 0;
}

bool StartKeptWorker(const ChildSetup& setup, Unit& worker) {
  ChildSetup own = setup;
  own.own_group = true;
  pid_t pid = 0;
  if (StartChild(own, pid) != 0) return false;
  worker = Unit(ProcessMark{static_cast<std::uint64_t>(pid), 0});
  return true;
}

Woke AwaitEither(Unit& worker, const Unit& owner, std::chrono::milliseconds most) {
  struct pollfd p[2] = {{static_cast<int>(worker.Watched()), POLLIN, 0},
                        {static_cast<int>(owner.Watched()), POLLIN, 0}};
  bool watched = worker.Watched() != kNoHandle && owner.Watched() != kNoHandle;
  int n = ::poll(p, 2, watched ? static_cast<int>(most / 1ms) : 1000);
  if (::waitpid(PidOf(worker.Mark()), nullptr, WNOHANG) == PidOf(worker.Mark())) {
    g_kept_reaped = true;
    return Woke::kEnded;
  }
  if (!owner.Running()) return Woke::kEnded;
  return n == 0 ? Woke::kTimeUp : Woke::kOther;
}

void EndKept(Unit& worker) {
  EndChildGroup(PidOf(worker.Mark()), g_kept_reaped);
  g_kept_reaped = true;
}

// The keeper, forked: out of the terminal's reach, in no directory of the
// user's, holding nothing of the command's open but the pipe `report` that
// tells it the worker's id.
[[noreturn]] void BecomeKeeper(const std::string& session, const std::string& dir_name,
                               const ProcessMark& owner, const ChildSetup& setup, int report) {
  ::setsid();
  if (::chdir("/") != 0) _exit(1);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  if (report != 3) {
    ::dup2(report, 3);
    ::close(report);
    report = 3;
  }
  ::fcntl(report, F_SETFD, FD_CLOEXEC);
  for (int fd = 4; fd < 1024; ++fd) ::close(fd);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  auto tell = [report](const ProcessMark& worker) {
    pid_t pid = PidOf(worker);
    bool told = ::write(report, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    ::close(report);
    return told;
  };
  _exit(Keep(session, dir_name, owner, setup, tell));
}

WorkEnd StartKeeper(const std::string& session, const std::string& dir_name,
                    const ProcessMark& owner, const ChildSetup& setup, Handle command_lock,
                    const InterruptsToCommand&, Unit& worker) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return WorkEnd::kWorkerGone;
  std::fflush(nullptr);
  pid_t keeper = ::fork();
  if (keeper < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return WorkEnd::kWorkerGone;
  }
  if (keeper == 0) {
    ::close(report[0]);
    CloseLock(command_lock);  // the lock is the command's, not the keeper's
    BecomeKeeper(session, dir_name, owner, setup, report[1]);
  }
  ::close(report[1]);
  pid_t pid = 0;
  ssize_t got;
  while ((got = ::read(report[0], &pid, sizeof pid)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof pid) || pid <= 0) return WorkEnd::kWorkerGone;
  worker = Unit(ProcessMark{static_cast<std::uint64_t>(pid), 0});
  return WorkEnd::kDone;
}

}  // namespace session

struct LoneWorker::State {
  session::Unit unit;
  bool reaped = false;
};

LoneWorker::LoneWorker() = default;

LoneWorker::~LoneWorker() {
  if (state_ && !state_->reaped) Stop();
}

int LoneWorker::Start(const ChildSetup& setup) {
  state_ = std::make_unique<State>();
  ChildSetup own = setup;
  own.own_group = true;
  pid_t pid = 0;
  if (int err = StartChild(own, pid)) {
    state_->reaped = true;
    return err;
  }
  state_->unit = session::Unit(session::ProcessMark{static_cast<std::uint64_t>(pid), 0});
  return 0;
}

WorkEnd LoneWorker::Wait(std::optional<std::chrono::milliseconds> limit,
                         const InterruptsToCommand& interrupts) {
  State& s = *state_;
  WorkEnd end = session::WaitFor("", s.unit, limit, interrupts);
  if (end == WorkEnd::kWorkerGone) {
    session::EndChildGroup(session::PidOf(s.unit.Mark()), false);
    s.reaped = true;
  }
  return end;
}

void LoneWorker::Stop() {
  State& s = *state_;
  if (s.reaped) return;
  s.unit.End(true);
  session::EndChildGroup(session::PidOf(s.unit.Mark()), false);
  s.reaped = true;
}

void EndNotByItself(bool interrupted) {
  std::fflush(nullptr);
  int sig = interrupted ? SIGINT : SIGTERM;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  _exit(128 + sig);
}

// The keeper is forked: nothing to run again.
std::optional<int> RunSessionKeeper(int, char**) {
  return std::nullopt;
}

}  // namespace dos
