// How fast kelpo applies a string table, next to the least a program can do
// (kelpo_yardstick) and dd writing the same bytes.
//
//   kelpo_bench [--runs N] [--keep] [--yardstick PATH] [path/to/kelpo]
//
// Builds, in a scratch directory, a DOOM 1.2 stand-in executable of 720000
// bytes with the anchor text at 1-based 471325 and four table shapes: 64 MiB
// of 32767-byte records just after the anchor (the executable grows), 32767
// one-byte records scattered over the executable, 32767 records of 100 bytes
// just after the anchor, and one record on a 64 MiB executable. Each run
// patches a fresh copy with kelpo (output to /dev/null, and on a
// pseudo-terminal) and with the yardstick, side by side; every result is
// compared with the expected file. Prints the medians, CPU times, peak memory
// and the median of the per-pair ratios.

#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "conversion.h"
#include "doom_versions.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kExeSize = 720000;
constexpr std::int64_t kAnchorPosition = doom::AnchorPosition;
constexpr std::string_view kAnchor = doom::AnchorText;
constexpr std::int64_t kFirstFree =
    kAnchorPosition + static_cast<std::int64_t>(kAnchor.size());  // 471358
constexpr std::size_t kBigRecord = 32767;
constexpr std::size_t kBigRecords = (64u << 20) / kBigRecord;  // 2048
constexpr std::size_t kSmallRecords = 32767;

struct Timing {
  double wall = 0, user = 0, sys = 0;  // seconds
  long max_rss_kib = 0;
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "kelpo_bench: %s\n", what.c_str());
  std::exit(1);
}

using bench::Bytes;

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + p.string());
}

// A table in the form the loader reads, and the executable it should give.
struct Record {
  std::int64_t position;  // 1-based
  std::string data;
};

struct Shape {
  std::string name, table_file;
  std::size_t data_bytes = 0;
};

Shape MakeShape(const fs::path& dir, const std::string& name, const std::string& exe,
                const std::vector<Record>& records) {
  Shape s;
  s.name = name;
  s.table_file = name + ".STR";
  std::string file = "Kelpo Ver1.0 String Table\r\n" + std::to_string(records.size()) + "\r\n";
  std::string expected = exe;
  for (const Record& r : records) {
    file += "##," + std::to_string(r.position) + "," + std::to_string(r.data.size()) + "\r\n";
    file += r.data;
    file += "\r\n";
    std::size_t at = static_cast<std::size_t>(r.position - 1);
    if (expected.size() < at + r.data.size()) expected.resize(at + r.data.size());
    expected.replace(at, r.data.size(), r.data);
    s.data_bytes += r.data.size();
  }
  WriteFile(dir / s.table_file, file);
  WriteFile(dir / (name + ".base"), exe);
  // Kept on disk, so that the programs measured do not inherit a large
  // process (their peak memory is read from the children's rusage).
  WriteFile(dir / (name + ".expected"), expected);
  return s;
}

// Records of `length` bytes back to back from kFirstFree on.
std::vector<Record> Adjacent(std::size_t records, std::size_t length, std::uint64_t seed) {
  std::vector<Record> out;
  std::string data = Bytes(records * length, seed);
  for (std::size_t k = 0; k < records; ++k)
    out.push_back(
        {kFirstFree + static_cast<std::int64_t>(k * length), data.substr(k * length, length)});
  return out;
}

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

// Waits for the child and gives its wall time since start and its CPU times.
Timing Reap(pid_t pid, std::chrono::steady_clock::time_point start, int& status) {
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) Die("wait4");
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.user = Seconds(ru.ru_utime);
  t.sys = Seconds(ru.ru_stime);
  t.max_rss_kib = ru.ru_maxrss;
  return t;
}

// Runs argv in dir with standard input and output on /dev/null. A plain fork,
// not posix_spawn: a child that shares this process's memory until it execs
// would report this process's peak as its own.
Timing RunPlain(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0)
      _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status;
  Timing t = Reap(pid, start, status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(args[0] + " failed");
  return t;
}

// Runs argv in dir on a new 80x25 pseudo-terminal whose output is read and
// thrown away as fast as it comes. Returns the bytes the program wrote too.
Timing RunOnTerminal(const std::vector<std::string>& args, const fs::path& dir,
                     std::size_t* output_bytes) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  // Timed from here: copying this process's large tables at the fork is no
  // part of kelpo's time.
  auto start = std::chrono::steady_clock::now();
  if (pid < 0) Die("forkpty");
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the terminal's last user has gone
  }
  int status;
  Timing t = Reap(pid, start, status);
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(args[0] + " failed on a terminal");
  if (output_bytes) *output_bytes = total;
  return t;
}

struct Series {
  std::string name;
  std::vector<Timing> runs;
  std::size_t terminal_bytes = 0;

  Timing Median() const {
    std::vector<Timing> s = runs;
    std::sort(s.begin(), s.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return s[s.size() / 2];
  }
  double Best() const {
    double b = runs[0].wall;
    for (const Timing& t : runs) b = std::min(b, t.wall);
    return b;
  }
  long MaxRss() const {
    long m = 0;
    for (const Timing& t : runs) m = std::max(m, t.max_rss_kib);
    return m;
  }
};

// The median of the ratios of runs made side by side: a machine that is busy
// for a while slows both sides of a pair alike.
double PairedRatio(const Series& a, const Series& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i)
    r.push_back(a.runs[i].wall / b.runs[i].wall);
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

// Compares piece by piece, so that this process stays small.
void Check(const fs::path& file, const fs::path& expected, const std::string& what) {
  std::ifstream a(file, std::ios::binary), b(expected, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || !std::equal(x.begin(), x.begin() + a.gcount(), y.begin()))
      Die(what + ": the patched executable is not as expected");
    if (a.gcount() == 0) return;
  }
}

}  // namespace

// Long on purpose: one pass in the order the figures come out (the options,
// the shapes made, every run of every shape with its result checked, then the
// tables printed), over series that routines would only hand back and forth.
int main(int argc, char** argv) {
  int runs = 5;
  bool keep = false;
  std::string kelpo = KELPO_DEFAULT_PATH, yardstick = YARDSTICK_DEFAULT_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--yardstick" && i + 1 < argc) {
      yardstick = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: %s [--runs N] [--keep] [--yardstick PATH] [path/to/kelpo]\n", argv[0]);
      return 0;
    } else {
      kelpo = a;
    }
  }
  kelpo = fs::absolute(kelpo).string();
  yardstick = fs::absolute(yardstick).string();
  if (access(kelpo.c_str(), X_OK) != 0) Die("no kelpo program at " + kelpo);
  if (access(yardstick.c_str(), X_OK) != 0) Die("no yardstick program at " + yardstick);

  char tmpl[] = "/tmp/kelpo-bench-XXXXXX";
  if (!mkdtemp(tmpl)) Die("mkdtemp");
  const fs::path dir = tmpl;

  std::string exe = Bytes(kExeSize, 1);
  std::memcpy(exe.data() + kAnchorPosition - 1, kAnchor.data(), kAnchor.size());
  std::vector<Shape> shapes;
  shapes.push_back(MakeShape(dir, "BIG", exe, Adjacent(kBigRecords, kBigRecord, 2)));
  {
    // One byte each, at every 20th position of the executable in a shuffled
    // order, so that no two records touch.
    std::vector<Record> r;
    std::string bytes = Bytes(kSmallRecords, 3);
    for (std::size_t k = 0; k < kSmallRecords; ++k)
      r.push_back(
          {static_cast<std::int64_t>(1 + 20 * ((k * 7919) % kSmallRecords)), bytes.substr(k, 1)});
    shapes.push_back(MakeShape(dir, "SCATTER", exe, r));
  }
  shapes.push_back(MakeShape(dir, "HUNDRED", exe, Adjacent(kSmallRecords, 100, 4)));
  {
    std::string large = Bytes(64u << 20, 5);
    std::memcpy(large.data() + kAnchorPosition - 1, kAnchor.data(), kAnchor.size());
    shapes.push_back(MakeShape(dir, "ONE", large, {{1000, Bytes(100, 6)}}));
  }
  WriteFile(dir / "big.dat", Bytes(kBigRecords * kBigRecord, 2));
  malloc_trim(0);
  const char* what[] = {"64 MiB of 32767-byte records", "32767 one-byte records, scattered",
                        "32767 records of 100 bytes", "1 record on a 64 MiB DOOM.EXE"};

  std::printf("kelpo: %s\nyardstick: %s\nscratch: %s\nruns: %d\n\n", kelpo.c_str(),
              yardstick.c_str(), dir.c_str(), runs);
  std::fflush(stdout);

  const fs::path doom = dir / conversion::kDoomExe;
  auto fresh = [&](const Shape& s, const fs::path& p) {
    fs::copy_file(dir / (s.name + ".base"), p, fs::copy_options::overwrite_existing);
  };
  const std::vector<std::string> dd = {"dd",
                                       "if=big.dat",
                                       "of=DOOM.EXE",
                                       "bs=1M",
                                       "seek=" + std::to_string(kFirstFree - 1),
                                       "oflag=seek_bytes",
                                       "conv=notrunc",
                                       "status=none"};

  std::vector<Series> kelpo_runs(shapes.size()), yard_runs(shapes.size()), tty_runs(shapes.size());
  Series dd_runs;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const Shape& s = shapes[i];
      fresh(s, doom);
      kelpo_runs[i].runs.push_back(RunPlain({kelpo, s.table_file}, dir));
      Check(doom, dir / (s.name + ".expected"), "kelpo, " + s.name);

      fresh(s, doom);
      yard_runs[i].runs.push_back(RunPlain({yardstick, s.table_file, conversion::kDoomExe}, dir));
      Check(doom, dir / (s.name + ".expected"), "yardstick, " + s.name);

      fresh(s, doom);
      tty_runs[i].runs.push_back(
          RunOnTerminal({kelpo, s.table_file}, dir, &tty_runs[i].terminal_bytes));
      Check(doom, dir / (s.name + ".expected"), "kelpo on a terminal, " + s.name);

      if (i == 0) {
        fresh(s, doom);
        dd_runs.runs.push_back(RunPlain(dd, dir));
        Check(doom, dir / (s.name + ".expected"), "dd");
      }
    }
  }

  std::printf("%-36s %9s %9s %8s %8s %9s %9s\n", "table shape (kelpo, output to /dev/null)",
              "median s", "yard s", "user s", "sys s", "max KiB", "kelpo/yard");
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    Timing m = kelpo_runs[i].Median();
    std::printf("%-36s %9.4f %9.4f %8.4f %8.4f %9ld %9.2f\n", what[i], m.wall,
                yard_runs[i].Median().wall, m.user, m.sys, kelpo_runs[i].MaxRss(),
                PairedRatio(kelpo_runs[i], yard_runs[i]));
  }
  std::printf("\n%-36s %9s %9s %12s\n", "kelpo on an 80x25 pseudo-terminal", "median s", "/ yard",
              "terminal B");
  for (std::size_t i = 0; i < shapes.size(); ++i)
    std::printf("%-36s %9.4f %9.2f %12zu\n", what[i], tty_runs[i].Median().wall,
                PairedRatio(tty_runs[i], yard_runs[i]), tty_runs[i].terminal_bytes);
  double mib = static_cast<double>(shapes[0].data_bytes) / (1 << 20);
  std::printf("\ndd bs=1M, the 64 MiB:                 %9.4f s median\n", dd_runs.Median().wall);
  std::printf("kelpo / dd bs=1M, 64 MiB:             %9.2f\n", PairedRatio(kelpo_runs[0], dd_runs));
  std::printf("kelpo throughput, 64 MiB:             %9.1f MiB/s\n",
              mib / kelpo_runs[0].Median().wall);
  std::printf("kelpo best, 64 MiB:                   %9.4f s\n", kelpo_runs[0].Best());
  std::printf("all results checked against the expected executable\n");

  if (!keep) fs::remove_all(dir);
  return 0;
}
