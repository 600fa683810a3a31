/*
 * Times child processes and sets two of them against each other. Alternate calls two callables in
 * turn and gathers their timings in Pairs, which Report turns into one printed line. Such a
 * callable can wrap Run, which silences the child, or RunOnTerminal, which drains its output
 * through a pseudo-terminal. Both fork, set the child up and end in Reap; a failure in the
 * parent's own calls goes to Die, which exits.
 */
#include "side_by_side.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

namespace {

// Waits for pid, started at `start`: its wall time and peak memory, and its
// status in *status.
Timing Reap(pid_t pid, std::chrono::steady_clock::time_point start, int* status) {
  rusage ru{};
  // A signal can interrupt the wait, so it is retried; wait4 rather than waitpid, because it also
  // fills in this child's own resource usage.
  while (wait4(pid, status, 0, &ru) < 0)
    if (errno != EINTR) Die("wait4");
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.max_rss_kib = ru.ru_maxrss;
  return t;
}

// Takes a copy, so the caller's run order survives the sort. v must not be empty; an even count
// gives the upper middle: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "limit_bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + p.string());
}

Timing Run(const std::vector<std::string>& args, const fs::path& dir,
           const std::vector<std::string>& env, const std::string& input, bool must_succeed) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY), out = open("/dev/null", O_WRONLY);
    // The input is opened before chdir, so a relative path counts from the parent's directory. 126
    // marks failed set-up, 127 a failed exec; _exit keeps the child from flushing stdio buffers
    // copied from the parent.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status;
  Timing t = Reap(pid, start, &status);
  if (must_succeed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
    Die(args[0] + " failed in " + dir.string());
  return t;
}

Timing RunOnTerminal(const std::vector<std::string>& args, const fs::path& dir,
                     const std::vector<std::string>& env, const std::string& input,
                     std::string* shown) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Die("posix_openpt");
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (ioctl(master, TIOCSWINSZ, &ws) != 0) Die("TIOCSWINSZ");
  // Opened here, so that the terminal's output ends (EIO) only when the
  // child's last copy of it is closed.
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (tty < 0) Die("cannot open the pseudo-terminal");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    // setsid must come first: only a session leader without a terminal can take tty as its
    // controlling one.
    if (setsid() < 0 || ioctl(tty, TIOCSCTTY, 0) != 0 || in < 0 || dup2(in, 0) < 0 ||
        dup2(tty, 1) < 0 || dup2(tty, 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(126);
    close(tty);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this copy, the read loop would never see the end.
  close(tty);
  char buf[65536];
  for (;;) {
    // Drained before Reap, since a child blocked on a full terminal would never exit.
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      if (shown) shown->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status;
  Timing t = Reap(pid, start, &status);
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(args[0] + " failed in " + dir.string());
  return t;
}

void Report(const char* job, const Pairs& p, const char* against) {
  std::vector<double> r;
  // Below 1 means a was faster. Ratios 1/1, 2/4 and 9/3 have median 1, though the medians give
  // 2/3.
  for (std::size_t i = 0; i < p.a.size(); ++i) r.push_back(p.a[i] / p.b[i]);
  std::sort(r.begin(), r.end());
  std::printf("%-46s %9.5f %9.5f  %-13s %5.2f  (%4.2f-%4.2f)", job, Median(p.a), Median(p.b),
              against, Median(r), r.front(), r.back());
  if (p.max_rss_a > 0) std::printf("  %6ld KiB", p.max_rss_a);
  std::printf("\n");
  std::fflush(stdout);
}

Pairs Alternate(int runs, const std::function<Timing()>& a, const std::function<Timing()>& b) {
  // Warm-up timings are dropped. runs must be at least 1 for Report, which needs a pair.
  a();
  b();
  Pairs p;
  for (int i = 0; i < runs; ++i) {
    Timing ta = a();
    Timing tb = b();
    p.Add(ta, tb);
  }
  return p;
}

}  // namespace bench
