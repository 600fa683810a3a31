#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace dos {

using namespace std::chrono_literals;

namespace {

volatile sig_atomic_t interrupt_seen = 0;

void NoteInterrupt(int) {
  interrupt_seen = 1;
}

}  // namespace

struct InterruptsToCommand::Saved {
  struct sigaction old_int {};
  struct sigaction old_quit {};
};

InterruptsToCommand::InterruptsToCommand() : saved_(std::make_unique<Saved>()) {
  interrupt_seen = 0;
  struct sigaction note {};
  note.sa_handler = NoteInterrupt;
  sigemptyset(&note.sa_mask);
  sigaction(SIGINT, &note, &saved_->old_int);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGQUIT, &ignore, &saved_->old_quit);
}

bool InterruptsToCommand::Interrupted() const {
  return interrupt_seen != 0;
}

InterruptsToCommand::~InterruptsToCommand() {
  sigaction(SIGINT, &saved_->old_int, nullptr);
  sigaction(SIGQUIT, &saved_->old_quit, nullptr);
}

namespace {

// The signals the programs catch (terminal_mode, terminal_size, the DOS
// session, InterruptsToCommand). A child that borrows this process's memory
// until it execs must not run their handlers, so those caught now are put to
// their defaults there first (exec would do so anyway); every other signal is
// at its default or ignored here, and the child keeps it so, as posix_spawn
// keeps it. A module that catches one more signal adds it here.
constexpr int kCatchable[] = {SIGHUP, SIGINT, SIGQUIT, SIGBUS, SIGTERM, SIGTSTP, SIGCONT, SIGWINCH};
// Ignored by our programs, not by theirs: the child has them at their default.
constexpr int kDefaultInChild[] = {SIGINT, SIGQUIT, SIGXFSZ};

// What the child does between the fork and the exec, worked out before it,
// so that the child itself only makes system calls.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;       // or null
  const char* terminal;  // or null: the controlling terminal of a new session
  const char* input;     // or null
  const char* output;    // or null
  bool own_group;
  sigset_t mask;      // the caller's signal mask, the child's from its exec
  sigset_t defaults;  // the signals the child puts to their defaults
};

// Opens path as the file descriptor `fd`.
bool OpenAs(const char* path, int flags, int fd) {
  int got = ::open(path, flags, 0600);
  if (got < 0) return false;
  if (got == fd) return true;
  bool moved = ::dup2(got, fd) == fd;
  ::close(got);
  return moved;
}

[[noreturn]] void RunChild(const ChildPlan& plan, volatile int* error) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&plan.defaults, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  bool ok = true;
  if (plan.terminal != nullptr) ok = ::setsid() >= 0;
  if (ok && plan.own_group) ok = ::setpgid(0, 0) == 0;
  if (ok && plan.cwd != nullptr) ok = ::chdir(plan.cwd) == 0;
  if (ok && plan.terminal != nullptr) {
    // Opened by the leader of the new session, the terminal becomes its
    // controlling terminal.
    ok = OpenAs(plan.terminal, O_RDWR, STDIN_FILENO) &&
         ::dup2(STDIN_FILENO, STDOUT_FILENO) == STDOUT_FILENO &&
         ::dup2(STDIN_FILENO, STDERR_FILENO) == STDERR_FILENO;
  }
  if (ok && plan.input != nullptr) ok = OpenAs(plan.input, O_RDONLY, STDIN_FILENO);
  if (ok && plan.output != nullptr)
    ok = OpenAs(plan.output, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO) &&
         ::dup2(STDOUT_FILENO, STDERR_FILENO) == STDERR_FILENO;
  if (ok) {
    ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
  }
  *error = errno != 0 ? errno : ENOEXEC;
  ::_exit(127);
}

// The parent waits here until the child has exec'd or ended; nothing the
// child may change lives in this frame but `error`.
[[gnu::noinline]] pid_t ForkChild(const ChildPlan& plan, volatile int* error) {
  pid_t pid = ::vfork();
  if (pid == 0) RunChild(plan, error);
  return pid;
}

}  // namespace

int StartChild(const ChildSetup& setup, pid_t& pid) {
  std::vector<std::string> words = setup.argv, env = setup.env;
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ChildPlan plan{};
  plan.program = words[0].c_str();
  plan.argv = argv.data();
  plan.envp = setup.env.empty() ? environ : envp.data();
  plan.cwd = setup.cwd.empty() ? nullptr : setup.cwd.c_str();
  plan.terminal = setup.terminal.empty() ? nullptr : setup.terminal.c_str();
  plan.input = setup.input ? setup.input->c_str() : nullptr;
  plan.output = setup.output ? setup.output->c_str() : nullptr;
  plan.own_group = setup.own_group;
  sigemptyset(&plan.defaults);
  for (int sig : kDefaultInChild) sigaddset(&plan.defaults, sig);
  for (int sig : kCatchable) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
        now.sa_handler != SIG_IGN)
      sigaddset(&plan.defaults, sig);
  }

  // No signal reaches the child before it has put the handlers it borrows
  // to their defaults.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.mask);
  volatile int error = 0;
  pid_t child = ForkChild(plan, &error);
  int fork_error = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
  if (child < 0) return fork_error;
  if (error != 0) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = child;
  return 0;
}

namespace {

// The child's end when it has come, without waiting for it.
std::optional<ChildEnd> Reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) {
      if (WIFEXITED(status)) return ChildEnd{true, WEXITSTATUS(status), true};
      return ChildEnd{true, 1, false};
    }
    if (got == 0) return std::nullopt;
    if (errno != EINTR) return ChildEnd{true, 1, false};  // not ours to wait for any more
  }
}

}  // namespace

ChildEnd WaitChild(pid_t pid, std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return *Reap(pid, true);
  auto deadline = std::chrono::steady_clock::now() + *limit;
  // A process descriptor becomes readable when the child ends; where the
  // system has none, the child is looked at every few milliseconds.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    if (auto end = Reap(pid, false)) {
      if (pidfd >= 0) ::close(pidfd);
      return *end;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 20ms));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return {false, 1, false};
}

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::string OwnProgram() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string OwnDirectory() {
  std::string self = OwnProgram();
  return self.substr(0, self.empty() ? 0 : self.rfind('/'));
}

std::string PathEntryDirectory(std::string_view entry) {
  return std::string(entry);
}

std::string ExecutableName(std::string_view base) {
  return std::string(base);
}

bool IsNativeProgram(const std::string& host_path) {
  char start[4];
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, start, sizeof start);
  ::close(fd);
  std::string_view head(start, n > 0 ? static_cast<std::size_t>(n) : 0);
  return head ==
             "\x7f"
             "ELF" ||
         head.starts_with("#!");
}

char PathListSeparator() {
  return ':';
}

std::string ComspecInterpreter() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec ? std::string(comspec) : std::string{};
}

void StopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (WaitChild(pid, 3s).ended) return;
  ::kill(pid, SIGKILL);
  WaitChild(pid);
}

}  // namespace dos
