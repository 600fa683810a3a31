// Starting a program: what it gets of this process's signal dispositions and
// mask, and a start that fails leaving no child behind.

#include "child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void Caught(int) {}

// The "SigIgn", "SigBlk" and "SigCgt" masks of a /proc/PID/status text.
std::uint64_t Mask(const std::string& status, const std::string& field) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << field << " in " << status;
  return 0;
}

std::uint64_t Bit(int sig) {
  return std::uint64_t{1} << (sig - 1);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets a disposition for the test's life, and puts the old one back.
class Disposition {
 public:
  Disposition(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &old_);
  }
  ~Disposition() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

// The child has what exec leaves of this process's dispositions: the
// interrupt keys and the file size signal at their defaults, whatever this
// process does with them; any other ignored signal still ignored (as under
// nohup); no handler; and this process's signal mask.
TEST(StartChild, TheChildHasTheDefaultsOfTheKeysAndKeepsWhatIsIgnoredAndBlocked) {
  testsupport::ScratchDir d;
  Disposition interrupt(SIGINT, Caught), quit(SIGQUIT, SIG_IGN), size(SIGXFSZ, SIG_IGN),
      hangup(SIGHUP, SIG_IGN), pipe(SIGPIPE, SIG_IGN), term(SIGTERM, Caught),
      winch(SIGWINCH, Caught);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
  std::string own = Slurp("/proc/self/status");

  dos::ChildSetup setup;
  setup.argv = {"/bin/cat", "/proc/self/status"};
  setup.output = (d / "status").string();
  pid_t pid = 0;
  int err = dos::StartChild(setup, pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(err, 0);
  dos::ChildEnd end = dos::WaitChild(pid);
  ASSERT_TRUE(end.ended && end.by_itself && end.status == 0);
  std::string child = Slurp((d / "status").string());

  std::uint64_t ignored = Mask(own, "SigIgn");
  EXPECT_EQ(ignored & (Bit(SIGQUIT) | Bit(SIGXFSZ) | Bit(SIGHUP) | Bit(SIGPIPE)),
            Bit(SIGQUIT) | Bit(SIGXFSZ) | Bit(SIGHUP) | Bit(SIGPIPE));
  EXPECT_EQ(Mask(child, "SigIgn"), ignored & ~(Bit(SIGINT) | Bit(SIGQUIT) | Bit(SIGXFSZ)));
  EXPECT_EQ(Mask(child, "SigCgt"), 0u);
  EXPECT_EQ(Mask(child, "SigBlk"), Mask(own, "SigBlk"));
  EXPECT_NE(Mask(child, "SigBlk") & Bit(SIGUSR1), 0u);
}

// A program that cannot be started gives the reason, and leaves no child.
TEST(StartChild, AStartThatFailsGivesTheErrorAndLeavesNoChild) {
  testsupport::ScratchDir d;
  d.Write("plain", "not a program\n");
  d.Write("garbage", "\x01\x02 not a program either\n");
  fs::permissions(d / "garbage", fs::perms::owner_all);
  const std::string plain = (d / "plain").string(), garbage = (d / "garbage").string();
  struct Case {
    const char* label;
    std::string program;
    const char* cwd;
    int error;
  } const cases[] = {
      {"no such program", "/nonexistent/program", "", ENOENT},
      {"a file that may not be run", plain, "", EACCES},
      {"a program of no known kind", garbage, "", ENOEXEC},
      {"no such directory to start in", "/bin/true", "/nonexistent/dir", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dos::ChildSetup setup;
    setup.argv = {c.program};
    setup.cwd = c.cwd;
    pid_t pid = 0;
    EXPECT_EQ(dos::StartChild(setup, pid), c.error);
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
