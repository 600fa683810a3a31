// Sessions on POSIX. The session directory holds:
//
//   owner           the run's process id, written by the run
//   lock            held (flock) by the one command that uses the session
//   worker          "KEEPER WORKER DIR": the keeper, the worker (also the id
//                   of its process group) and the worker's directory
//   worker.XXXXXX   a worker's directory, the worker's own files
//
// The keeper is forked by the command that starts the worker. It makes a
// session of its own (setsid), so that no Ctrl-C or hang-up of the terminal
// reaches it, and starts the worker in a process group of its own within
// that session: a wrapper script and the DOSBox it starts share the group,
// and the group is never orphaned while it is stopped. The keeper sleeps in
// poll() on process descriptors of the worker and the owner.
#include "dos_session.h"

#include <dirent.h>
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
#include <vector>

#include "temporary_directory.h"

namespace dos {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSessionVariable = "DOSSHELL_SESSION";
constexpr const char* kSessionPrefix = "dosshell-session.";
constexpr const char* kOwnerName = "owner";
constexpr const char* kLockName = "lock";
constexpr const char* kRecordName = "worker";
constexpr const char* kRecordTemp = "worker.new";
constexpr const char* kWorkerPrefix = "worker.";
// A worker no command has used for this long is ended.
constexpr auto kIdleTime = 30s;
// A session directory without an owner yet is a run's that is starting, for
// at most this long.
constexpr auto kStartingTime = 60s;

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
bool Alive(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  return StateOf(pid) != 'Z';
}

// A small file of ours (never through a link), or "".
std::string ReadSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string{};
}

// Written under a temporary name, then renamed: a reader sees all or nothing.
bool WriteSmall(const std::string& dir, const char* name, const char* temp,
                const std::string& text) {
  std::string temp_path = dir + "/" + temp;
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written && ::rename(temp_path.c_str(), (dir + "/" + name).c_str()) == 0) return true;
  ::unlink(temp_path.c_str());
  return false;
}

pid_t PidFrom(const std::string& text) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789\n") != text.npos)
    return 0;
  return static_cast<pid_t>(std::atol(text.c_str()));
}

// The name of a worker's directory, as mkdtemp makes it: nothing else is
// ever removed as one.
bool IsWorkerName(std::string_view name) {
  return name.size() == std::string_view(kWorkerPrefix).size() + 6 &&
         name.starts_with(kWorkerPrefix) && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

struct Record {
  pid_t keeper = 0, worker = 0;
  std::string dir;  // a worker name inside the session
};

// Whether the process is one of the session's (its keeper, its worker or
// what the worker started), not another that got the id of one that ended:
// they all have the session in their environment.
bool OfSession(pid_t pid, const std::string& session) {
  if (pid <= 0) return false;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string env;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    env.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::string entry = std::string(kSessionVariable) + "=" + session;
  for (std::size_t at = 0; at < env.size();) {
    std::size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (std::string_view(env).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

// The record, when its keeper and worker are still the session's own.
std::optional<Record> ReadRecord(const std::string& session) {
  std::string text = ReadSmall(session + "/" + kRecordName);
  Record r;
  char dir[64] = {};
  int keeper = 0, worker = 0;
  if (std::sscanf(text.c_str(), "%d %d %40s", &keeper, &worker, dir) != 3) return std::nullopt;
  r.keeper = keeper;
  r.worker = worker;
  r.dir = dir;
  if (r.keeper <= 0 || r.worker <= 0 || !IsWorkerName(r.dir)) return std::nullopt;
  if (!OfSession(r.keeper, session)) r.keeper = 0;
  if (!OfSession(r.worker, session)) r.worker = 0;
  return r;
}

// Waits for the process behind a process descriptor to end, up to `limit`.
void AwaitEnd(int pidfd, pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Alive(pid)) {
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
    AwaitEnd(pidfd, leader, 3s);
  }
  ::kill(-leader, SIGKILL);
  AwaitEnd(pidfd, leader, 3s);
}

// Removes a session directory's names as this module makes them, and the
// directory when nothing else is left in it.
void RemoveSessionNames(const std::string& session, bool with_owner) {
  std::error_code ec;
  if (DIR* d = ::opendir(session.c_str())) {
    std::vector<std::string> workers;
    while (struct dirent* e = ::readdir(d))
      if (IsWorkerName(e->d_name)) workers.emplace_back(e->d_name);
    ::closedir(d);
    // Links inside are removed as links: nothing they lead to is touched.
    for (const std::string& w : workers) fs::remove_all(fs::path(session) / w, ec);
  }
  for (const char* name : {kRecordName, kRecordTemp, kLockName})
    ::unlink((session + "/" + name).c_str());
  if (with_owner) {
    ::unlink((session + "/" + kOwnerName).c_str());
    ::rmdir(session.c_str());
  }
}

// Ends a session's worker, waits a moment for its keeper to clear up, and
// removes the session.
void RemoveSession(const std::string& session) {
  if (auto r = ReadRecord(session)) {
    int worker_fd = PidFd(r->worker), keeper_fd = PidFd(r->keeper);
    EndGroup(r->worker, worker_fd, false);
    AwaitEnd(keeper_fd, r->keeper, 3s);
    if (worker_fd >= 0) ::close(worker_fd);
    if (keeper_fd >= 0) ::close(keeper_fd);
  }
  RemoveSessionNames(session, true);
}

// A directory of this user's alone, not a link.
bool OwnPrivateDirectory(const std::string& path, struct stat* st_out = nullptr) {
  struct stat st {};
  bool own = !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
  if (st_out) *st_out = st;
  return own;
}

// Sessions of this user's earlier runs that ended without clearing up (killed).
void RemoveAbandonedSessions() {
  const std::string tmp = TemporaryDirectory();
  DIR* d = ::opendir(tmp.c_str());
  if (!d) return;
  std::vector<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() == std::string_view(kSessionPrefix).size() + 6 &&
        name.starts_with(kSessionPrefix))
      found.emplace_back(tmp + "/" + e->d_name);
  }
  ::closedir(d);
  for (const std::string& session : found) {
    struct stat st {};
    if (!OwnPrivateDirectory(session, &st)) continue;
    std::string owner_text = ReadSmall(session + "/" + kOwnerName);
    pid_t owner = PidFrom(owner_text);
    if (owner > 0 && Alive(owner)) continue;
    if (owner_text.empty() && std::chrono::seconds(::time(nullptr) - st.st_mtime) < kStartingTime)
      continue;
    RemoveSession(session);
  }
}

std::string g_session;  // the run's own

// The keeper: starts the worker, tells its id through `report`, and watches
// it until it ends, the owner has gone, or it has idled too long; then ends
// it and clears up its directory under the session's lock, so never under a
// command that still reads what the worker left.
[[noreturn]] void Keep(const std::string& session, const std::string& dir_name,
                       const ChildSetup& setup, pid_t owner, int report) {
  ::setsid();
  if (::chdir("/") != 0) _exit(1);  // holds no directory of the user's
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  if (report != 3) {
    ::dup2(report, 3);
    ::close(report);
    report = 3;
  }
  ::fcntl(report, F_SETFD, FD_CLOEXEC);
  for (int fd = 4; fd < 1024; ++fd) ::close(fd);  // nothing of the command's is held open
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);

  ChildSetup own = setup;
  own.own_group = true;
  pid_t pid = 0;
  if (StartChild(own, pid) != 0) _exit(1);
  if (::write(report, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
    ::kill(-pid, SIGKILL);
    _exit(1);
  }
  ::close(report);
  WriteSmall(session, kRecordName, kRecordTemp,
             std::to_string(::getpid()) + " " + std::to_string(pid) + " " + dir_name + "\n");

  const std::string lock_path = session + "/" + kLockName;
  const std::string record_path = session + "/" + kRecordName;
  int worker_fd = PidFd(pid), owner_fd = PidFd(owner);
  int lock = -1;
  for (;;) {
    struct pollfd p[2] = {{worker_fd, POLLIN, 0}, {owner_fd, POLLIN, 0}};
    bool watched = worker_fd >= 0 && owner_fd >= 0;
    int n = ::poll(p, 2, watched ? static_cast<int>(kIdleTime / 1ms) : 1000);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -pid;  // reaped: its group is ended below by its id
      break;
    }
    if (!Alive(owner)) break;
    struct stat session_st {};
    if (::lstat(session.c_str(), &session_st) != 0) break;  // removed by another hand
    if (n == 0) {
      struct stat st {};
      bool mine = ReadRecord(session).has_value() && ReadRecord(session)->keeper == ::getpid();
      bool idle = !mine || (::stat(record_path.c_str(), &st) == 0 &&
                            std::chrono::seconds(::time(nullptr) - st.st_mtime) >= kIdleTime);
      if (idle) {
        // Ended only between commands.
        lock = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0 && errno == ENOENT) break;  // no command can hold it
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) break;
        if (lock >= 0) ::close(lock);
        lock = -1;
      }
    }
  }
  pid_t group = pid < 0 ? -pid : pid;
  ::kill(-group, SIGKILL);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  ::kill(-group, SIGKILL);  // what a wrapper started and left
  AwaitGroupGone(group);
  if (lock < 0) {
    lock = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0)
      while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  std::error_code ec;
  fs::remove_all(fs::path(session) / dir_name, ec);  // links as links
  if (auto r = ReadRecord(session); r && r->keeper == ::getpid()) ::unlink(record_path.c_str());
  _exit(0);
}

volatile sig_atomic_t ending_signal = 0;

void NoteEnding(int sig) {
  ending_signal = sig;
}

// While it lives, SIGTERM and SIGHUP are noted rather than end this process
// at once: the worker, which no signal of the terminal reaches, is ended
// first.
class EndingNoted {
 public:
  EndingNoted() {
    ending_signal = 0;
    struct sigaction note {};
    note.sa_handler = NoteEnding;
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGTERM, &note, &old_term_);
    ::sigaction(SIGHUP, &note, &old_hup_);
  }
  ~EndingNoted() {
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGHUP, &old_hup_, nullptr);
  }
  bool Noted() const { return ending_signal != 0; }

 private:
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
};

// Waits for the file `mark` to appear ("" for none: only the worker's end),
// for the worker's end, for Ctrl-C, SIGTERM or SIGHUP, or for the limit.
WorkEnd WaitFor(const std::string& mark, pid_t worker, int worker_fd,
                std::optional<std::chrono::milliseconds> limit,
                const InterruptsToCommand& interrupts) {
  int notes = -1;
  if (!mark.empty()) {
    notes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::string dir = fs::path(mark).parent_path().string();
    if (notes >= 0 &&
        ::inotify_add_watch(notes, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(notes);
      notes = -1;
    }
  }
  EndingNoted ending;
  auto there = [&] { return !mark.empty() && ::access(mark.c_str(), F_OK) == 0; };
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(0ms);
  WorkEnd end;
  for (;;) {
    if (there()) {
      end = WorkEnd::kDone;
      break;
    }
    if (interrupts.Interrupted()) {
      end = WorkEnd::kInterrupted;
      break;
    }
    if (ending.Noted()) {
      end = WorkEnd::kEnded;
      break;
    }
    if (!Alive(worker)) {
      end = there() ? WorkEnd::kDone : WorkEnd::kWorkerGone;
      break;
    }
    // Woken by a note, the worker's end or a signal; at the latest after a
    // moment, for a Ctrl-C that came just before the poll began.
    int wait_ms = 200;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        end = WorkEnd::kTimeUp;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, wait_ms));
    }
    if (notes < 0 && !mark.empty()) wait_ms = std::min(wait_ms, 5);
    struct pollfd p[2] = {{worker_fd, POLLIN, 0}, {notes, POLLIN, 0}};
    ::poll(p, 2, wait_ms);
    if (notes >= 0) {
      char buf[4096];
      while (::read(notes, buf, sizeof buf) > 0) {
      }
    }
  }
  if (notes >= 0) ::close(notes);
  return end;
}

}  // namespace

void OpenSession() {
  if (!g_session.empty()) return;
  RemoveAbandonedSessions();
  std::string name =
      MakePrivateDirectory(std::string(kSessionPrefix, std::strlen(kSessionPrefix) - 1));
  if (name.empty()) return;
  std::string pid = std::to_string(::getpid());
  int fd = ::open((name + "/" + kOwnerName).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  if (fd >= 0) ::close(fd);
  if (!written) {
    RemoveSessionNames(name, true);
    return;
  }
  g_session = name;
  ::setenv(kSessionVariable, g_session.c_str(), 1);
}

void CloseSession() {
  if (g_session.empty()) return;
  RemoveSession(g_session);
  ::unsetenv(kSessionVariable);
  g_session.clear();
}

struct SessionHold::State {
  std::string session;
  int lock = -1;
  pid_t worker = 0;  // the running worker, or 0
  int worker_fd = -1;
  std::string new_dir;  // a worker name made by NewWorkerDirectory

  void Forget() {
    if (worker_fd >= 0) ::close(worker_fd);
    worker_fd = -1;
    worker = 0;
  }
};

SessionHold::SessionHold(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SessionHold> SessionHold::Join() {
  const char* named = std::getenv(kSessionVariable);
  std::string session = named ? named : "";
  if (!OwnPrivateDirectory(session)) return nullptr;
  pid_t owner = PidFrom(ReadSmall(session + "/" + kOwnerName));
  if (!Alive(owner)) return nullptr;
  int lock =
      ::open((session + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return nullptr;
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return nullptr;
    }
  }
  auto state = std::make_unique<State>();
  state->session = session;
  state->lock = lock;
  return std::unique_ptr<SessionHold>(new SessionHold(std::move(state)));
}

SessionHold::~SessionHold() {
  State& s = *state_;
  if (s.worker > 0 && Alive(s.worker)) {
    // At rest until the next command; the record's time is the last use.
    ::utimensat(AT_FDCWD, (s.session + "/" + kRecordName).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    ::kill(-s.worker, SIGSTOP);
    // The stop takes effect when the worker next comes to run: the command
    // ends once it has.
    for (int i = 0; i < 1000 && StateOf(s.worker) != 'T' && Alive(s.worker); ++i) ::usleep(1000);
  }
  s.Forget();
  if (s.lock >= 0) ::close(s.lock);
}

std::string SessionHold::Resume() {
  State& s = *state_;
  auto r = ReadRecord(s.session);
  if (!r || !Alive(r->keeper) || !Alive(r->worker)) return {};
  s.Forget();
  s.worker = r->worker;
  s.worker_fd = PidFd(r->worker);
  ::kill(-s.worker, SIGCONT);
  return s.session + "/" + r->dir;
}

std::string SessionHold::NewWorkerDirectory() {
  State& s = *state_;
  if (auto r = ReadRecord(s.session); r && Alive(r->worker)) {
    int fd = PidFd(r->worker);
    EndGroup(r->worker, fd, false);
    if (fd >= 0) ::close(fd);
  }
  s.Forget();
  std::string templ = s.session + "/" + kWorkerPrefix + "XXXXXX";
  if (!::mkdtemp(templ.data())) return {};
  s.new_dir = fs::path(templ).filename().string();
  return templ;
}

WorkEnd SessionHold::Start(const ChildSetup& setup, const std::string& ready,
                           std::chrono::milliseconds limit, const InterruptsToCommand& interrupts) {
  State& s = *state_;
  pid_t owner = PidFrom(ReadSmall(s.session + "/" + kOwnerName));
  int report[2];
  if (s.new_dir.empty() || ::pipe2(report, O_CLOEXEC) != 0) return WorkEnd::kWorkerGone;
  std::fflush(nullptr);
  pid_t keeper = ::fork();
  if (keeper < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return WorkEnd::kWorkerGone;
  }
  if (keeper == 0) {
    ::close(report[0]);
    ::close(s.lock);  // the lock is the command's, not the keeper's
    Keep(s.session, s.new_dir, setup, owner, report[1]);
  }
  ::close(report[1]);
  pid_t worker = 0;
  ssize_t got;
  while ((got = ::read(report[0], &worker, sizeof worker)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof worker) || worker <= 0) return WorkEnd::kWorkerGone;
  s.worker = worker;
  s.worker_fd = PidFd(worker);
  WorkEnd end = WaitFor(ready, s.worker, s.worker_fd, limit, interrupts);
  if (end != WorkEnd::kDone) Stop();
  return end;
}

WorkEnd SessionHold::Wait(const std::string& done, std::optional<std::chrono::milliseconds> limit,
                          const InterruptsToCommand& interrupts) {
  State& s = *state_;
  if (s.worker <= 0) return WorkEnd::kWorkerGone;
  return WaitFor(done, s.worker, s.worker_fd, limit, interrupts);
}

void SessionHold::Stop() {
  State& s = *state_;
  EndGroup(s.worker, s.worker_fd, true);
  s.Forget();
}

struct LoneWorker::State {
  pid_t pid = 0;
  int pidfd = -1;
  bool reaped = false;
};

LoneWorker::LoneWorker() = default;

LoneWorker::~LoneWorker() {
  if (!state_) return;
  if (!state_->reaped) Stop();
  if (state_->pidfd >= 0) ::close(state_->pidfd);
}

int LoneWorker::Start(const ChildSetup& setup) {
  state_ = std::make_unique<State>();
  ChildSetup own = setup;
  own.own_group = true;
  if (int err = StartChild(own, state_->pid)) {
    state_->reaped = true;
    return err;
  }
  state_->pidfd = PidFd(state_->pid);
  return 0;
}

WorkEnd LoneWorker::Wait(std::optional<std::chrono::milliseconds> limit,
                         const InterruptsToCommand& interrupts) {
  State& s = *state_;
  WorkEnd end = WaitFor("", s.pid, s.pidfd, limit, interrupts);
  if (end == WorkEnd::kWorkerGone) {
    while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    s.reaped = true;
    ::kill(-s.pid, SIGKILL);  // what a wrapper started and left
    AwaitGroupGone(s.pid);
  }
  return end;
}

void LoneWorker::Stop() {
  State& s = *state_;
  if (s.reaped) return;
  EndGroup(s.pid, s.pidfd, true);
  while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  s.reaped = true;
  ::kill(-s.pid, SIGKILL);  // what a wrapper started and left
  AwaitGroupGone(s.pid);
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
