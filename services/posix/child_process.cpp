#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

int StartChild(const ChildSetup& setup, pid_t& pid) {
  std::vector<std::string> words = setup.argv, env = setup.env;
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGXFSZ);  // ignored by our programs, not by theirs
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (setup.own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!setup.terminal.empty()) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&files, setup.cwd.c_str());
  if (!setup.terminal.empty()) {
    // Opened by the leader of the new session, the terminal becomes its
    // controlling terminal.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, setup.terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&files, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, STDIN_FILENO, STDERR_FILENO);
  }
  if (setup.input)
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, setup.input->c_str(), O_RDONLY, 0);
  if (setup.output) {
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, setup.output->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  }

  int err = posix_spawn(&pid, words[0].c_str(), &files, &attr, argv.data(),
                        setup.env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return err;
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
