// DOOM.EXE cut short by another program in the middle of kelpo's writes, at a
// chosen point of each way a record goes out: kelpo is stopped by strace on
// the gathered write (pwritev) of its first large record, the file is cut
// short, and kelpo goes on. A short record stored afterwards through the
// mapping would meet pages that are gone (SIGBUS), a record past the old end
// would make the file as long as it was again: every run ends with kelpo's
// message and status 1, never by a signal, never with status 0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults_support.h"

namespace {

namespace fs = std::filesystem;
using ptytest::ScratchDir;

struct CutCase {
  const char* label;
  std::vector<faults::Rec> records;  // the first large one is where kelpo stops
};

const std::string kLarge(8192, 'L');

const CutCase kCases[] = {
    // Two short runs apart make the mapping; the last goes through it.
    {"short_record_through_the_mapping",
     {{100, "abc"}, {2000, "def"}, {100000, kLarge}, {300000, "gh"}}},
    {"large_write", {{100, kLarge}, {300000, kLarge}}},
    {"record_past_the_end", {{100, kLarge}, {720001, "end"}}},
};

bool StraceWorks() {
  return ::access("/usr/bin/strace", X_OK) == 0 &&
         std::system("/usr/bin/strace -q -o /dev/null /bin/true >/dev/null 2>&1") == 0;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first child of the tracer: kelpo.
pid_t ChildOf(pid_t tracer) {
  std::istringstream in(
      Slurp("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children"));
  pid_t child = 0;
  in >> child;
  return child;
}

class KelpoCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(KelpoCut, ACutDuringTheWritesEndsWithTheMessage) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (not installed, or no ptrace)";
  ScratchDir d;
  const std::string exe = faults::Doom12Exe();
  ASSERT_GT(exe.size(), 300000u + kLarge.size());
  ASSERT_LE(exe.size(), 720000u);  // the last record of its case lies past the end
  d.Write("DOOM.EXE", exe);
  d.Write("KQ.STR", faults::Table(GetParam().records));
  const fs::path out = d.Path() / "out", trace = d.Path() / "trace";

  pid_t tracer = ::fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    if (::chdir(d.Path().c_str()) != 0) _exit(127);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("TERM", "dumb", 1);
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      ::setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
    ::execl("/usr/bin/strace", "strace", "-qq", "-o", trace.c_str(), "-e", "trace=pwrite64,pwritev",
            "-e", "inject=pwritev:signal=SIGSTOP:when=1", faults::kKelpo.c_str(), "kq.str",
            static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polled: kelpo stopped at its first write through the descriptor, as
  // strace tells (a process in a tracer's stop at any call looks the same).
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool stopped = false;
  while (!(stopped = Slurp(trace).find("stopped by SIGSTOP") != std::string::npos) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pid_t kelpo = ChildOf(tracer);
  if (stopped) fs::resize_file(d.Path() / "DOOM.EXE", 1000);
  if (kelpo != 0) ::kill(kelpo, stopped ? SIGCONT : SIGKILL);
  // Polled too: a kelpo stopped again would otherwise hold the test for good.
  int status = 0;
  pid_t ended = 0;
  give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ended = ::waitpid(tracer, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    ::kill(tracer, SIGKILL);
    if (kelpo != 0) ::kill(kelpo, SIGKILL);
    ended = ::waitpid(tracer, &status, 0);
  }
  ASSERT_EQ(ended, tracer);
  ASSERT_TRUE(stopped) << "kelpo was never stopped at its write\n" << Slurp(out);
  const std::string said = Slurp(out);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_NE(said.find("DOOM.EXE was cut short by another program while the table was applied."),
            std::string::npos)
      << said;
  EXPECT_NE(
      said.find("DOOM.EXE is partly changed: put back a whole copy and apply the table again."),
      std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpoCut, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
