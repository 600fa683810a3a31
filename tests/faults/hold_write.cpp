// Runs a program under test and holds it at its N-th write to standard
// output, so that a test can catch it in the middle of its run however fast it
// is:
//
//   hold_write N NOTE PROGRAM [ARGUMENT...]
//
// The program runs traced (ptrace) as a child of this one, which ends when it
// ends. At the entry of its N-th write(2) to file descriptor 1 the note
// NOTE is created, holding the program's process id, and the write is turned
// into a pause(2), in which the program sleeps as in any system call: a signal
// reaches it and its handler runs (one that ends the program ends it). After
// each signal the write is made again, and held again while NOTE is there;
// once the test has removed NOTE and sent a signal the program lives through
// (SIGCONT), the write goes through and the program goes on, no longer traced.
// Every other call goes through untouched, the writes of signal handlers
// meanwhile included.
// The program's end is this one's: its exit status, or the signal that ended
// it. Job control keeps working (a stopped program stays stopped).
//
// A traced program keeps its own process id, environment (but for the leak
// check of a sanitized build, below) and terminal, and
// may be linked in any way (unlike a preloaded library, which a static
// program never loads).

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "hold_write: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

// The program's registers at a system call stop, and the two changes made to
// them: the call turned into one that sleeps until a signal, and the call
// made again from its start with the registers it had at its entry.
#if defined(__x86_64__)
using Registers = user_regs_struct;

Registers Read(pid_t pid) {
  Registers r;
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &r) != 0) Die("reading registers");
  return r;
}
void Write(pid_t pid, const Registers& r) {
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &r) != 0) Die("writing registers");
}
void TurnIntoPause(pid_t pid, Registers r) {
  r.orig_rax = SYS_pause;
  Write(pid, r);
}
void MakeAgain(pid_t pid, Registers entry) {
  entry.rax = entry.orig_rax;
  entry.rip -= 2;  // the syscall instruction
  Write(pid, entry);
}
#elif defined(__aarch64__)
using Registers = user_pt_regs;

Registers Read(pid_t pid) {
  Registers r;
  iovec v{&r, sizeof r};
  if (::ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &v) != 0) Die("reading registers");
  return r;
}
void Write(pid_t pid, const Registers& r) {
  Registers copy = r;
  iovec v{&copy, sizeof copy};
  if (::ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &v) != 0) Die("writing registers");
}
void TurnIntoPause(pid_t pid, Registers r) {
  // No pause(2) here: ppoll of nothing, without a time limit, sleeps alike.
  for (int i = 0; i < 5; ++i) r.regs[i] = 0;
  Write(pid, r);
  int nr = SYS_ppoll;
  iovec v{&nr, sizeof nr};
  if (::ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &v) != 0) Die("changing the call");
}
void MakeAgain(pid_t pid, Registers entry) {
  entry.pc -= 4;  // the svc instruction; x8 still names the call
  Write(pid, entry);
}
#else
#error "hold_write knows the registers of x86-64 and AArch64 only"
#endif

bool Exists(const char* path) {
  return ::access(path, F_OK) == 0;
}

// The note, written whole under another name first: the test reads the id as
// soon as the note is there.
void WriteNote(const char* note, pid_t pid) {
  std::string id = std::to_string(pid), part = std::string(note) + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Die("creating the note");
  if (::write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) Die("writing the note");
  ::close(fd);
  if (::rename(part.c_str(), note) != 0) Die("naming the note");
}

// Ends this program as the traced one ended.
[[noreturn]] void EndAs(int status) {
  if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  int sig = WTERMSIG(status);
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  std::exit(128 + sig);
}

const int kPassedOver[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: hold_write N NOTE PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  const long hold = std::strtol(argv[1], nullptr, 10);
  const char* note = argv[2];

  // The program is released once it is traced.
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) Die("pipe");
  pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1) _exit(125);
    // A sanitized program's leak check cannot work while it is traced, which
    // it still is at its end when it ends before the held write.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      std::string options = std::string(asan) + ":detect_leaks=0";
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ::execvp(argv[3], argv + 3);
    std::fprintf(stderr, "hold_write: cannot run %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  ::close(go[0]);
  // Signals meant for the program (the terminal's keys, a hang-up) leave this
  // one to wait for its end, as a shell does.
  for (int sig : kPassedOver) ::signal(sig, SIG_IGN);
  if (::ptrace(PTRACE_SEIZE, pid, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0)
    Die("tracing the program");
  if (::write(go[1], "x", 1) != 1) Die("releasing the program");
  ::close(go[1]);

  enum class State { kBeforeExec, kCounting, kHeld, kDone } state = State::kBeforeExec;
  long writes = 0;
  bool paused = false;  // the call at this stop's entry was turned into a pause
  Registers held{};
  __ptrace_syscall_info held_call{};

  for (;;) {
    int status;
    if (::waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      Die("waiting for the program");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) EndAs(status);
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16, sig = WSTOPSIG(status);
    __ptrace_request resume = PTRACE_SYSCALL;
    int deliver = 0;
    if (event == PTRACE_EVENT_EXEC) {
      if (state == State::kBeforeExec) state = State::kCounting;
    } else if (event == PTRACE_EVENT_STOP) {
      // A stop of the whole program: it stays stopped until continued.
      if (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)
        resume = PTRACE_LISTEN;
    } else if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0) Die("reading the call");
      if (call.op == PTRACE_SYSCALL_INFO_ENTRY && state == State::kCounting &&
          call.entry.nr == SYS_write && call.entry.args[0] == STDOUT_FILENO && ++writes == hold) {
        WriteNote(note, pid);
        held = Read(pid);
        held_call = call;
        state = State::kHeld;
      }
      if (call.op == PTRACE_SYSCALL_INFO_ENTRY && state == State::kHeld) {
        // The held write itself, made again (a signal handler's calls meanwhile
        // run lower on the stack).
        bool same = call.entry.nr == held_call.entry.nr &&
                    call.instruction_pointer == held_call.instruction_pointer &&
                    call.stack_pointer == held_call.stack_pointer &&
                    std::memcmp(call.entry.args, held_call.entry.args, sizeof call.entry.args) == 0;
        if (same && Exists(note)) {
          TurnIntoPause(pid, held);
          paused = true;
        } else if (same) {
          state = State::kDone;
        }
      } else if (call.op == PTRACE_SYSCALL_INFO_EXIT && paused) {
        // Woken by a signal, which is delivered next: afterwards the write is
        // made again.
        MakeAgain(pid, held);
        paused = false;
      }
    } else {
      deliver = sig;  // a signal on its way to the program
    }
    // Once the write has gone through the program is left alone, untraced (a
    // leak check at its exit traces it itself).
    if (state == State::kDone && resume == PTRACE_SYSCALL) resume = PTRACE_DETACH;
    if (::ptrace(resume, pid, nullptr, deliver) != 0 && errno != ESRCH) Die("resuming the program");
  }
}
