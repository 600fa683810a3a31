// How fast kelpo applies a string table, next to dd writing the same bytes.
//
//   kelpo_bench [--runs N] [--keep] [path/to/kelpo]
//
// Builds, in a scratch directory, a DOOM 1.2 stand-in executable of 720000
// bytes with the anchor text at 1-based 471325, a table of about 64 MiB of
// 32767-byte records at consecutive positions just after the anchor, and a
// table of 32767 records of 4 bytes each. Each run patches a fresh copy of the
// executable with kelpo (output to /dev/null, and on a pseudo-terminal) and
// writes the same bytes into another copy with dd; every result is compared
// with the expected file. Prints the best and median wall times, CPU times
// and the kelpo/dd ratio.

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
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
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kExeSize = 720000;
constexpr std::int64_t kAnchorPosition = 471325;
constexpr char kAnchor[] = "Floating-point support not loaded";
constexpr std::int64_t kFirstFree = kAnchorPosition + sizeof kAnchor - 1;  // 471358
constexpr std::size_t kBigRecord = 32767;
constexpr std::size_t kBigRecords = (64u << 20) / kBigRecord;  // 2048
constexpr std::size_t kSmallRecords = 32767;
constexpr std::size_t kSmallRecord = 4;

struct Timing {
  double wall = 0, user = 0, sys = 0;  // seconds
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "kelpo_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string Bytes(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  return s;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + p.string());
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) Die("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A table in the form the loader reads, and the executable it should give.
struct Table {
  std::string file;
  std::string data;  // all record data, back to back from kFirstFree on
  std::string expected;
};

Table MakeTable(const std::string& exe, std::size_t records, std::size_t length,
                std::uint64_t seed) {
  Table t;
  t.data = Bytes(records * length, seed);
  t.file = "Kelpo Ver1.0 String Table\r\n" + std::to_string(records) + "\r\n";
  t.file.reserve(t.data.size() + records * 32 + 64);
  for (std::size_t k = 0; k < records; ++k) {
    std::int64_t pos = kFirstFree + static_cast<std::int64_t>(k * length);
    t.file += "##," + std::to_string(pos) + "," + std::to_string(length) + "\r\n";
    t.file.append(t.data, k * length, length);
    t.file += "\r\n";
  }
  t.expected = exe;
  std::size_t at = static_cast<std::size_t>(kFirstFree - 1);
  if (t.expected.size() < at + t.data.size()) t.expected.resize(at + t.data.size());
  t.expected.replace(at, t.data.size(), t.data);
  return t;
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
  return t;
}

// Runs argv in dir with standard input and output on /dev/null.
Timing RunPlain(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) Die("cannot start " + args[0] + ": " + std::strerror(err));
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

  Timing Best() const {
    return *std::min_element(runs.begin(), runs.end(),
                             [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
  }
  Timing Median() const {
    std::vector<Timing> s = runs;
    std::sort(s.begin(), s.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return s[s.size() / 2];
  }
};

void Check(const fs::path& file, const std::string& expected, const std::string& what) {
  if (ReadFile(file) != expected) Die(what + ": the patched executable is not as expected");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool keep = false;
  std::string kelpo = KELPO_DEFAULT_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: %s [--runs N] [--keep] [path/to/kelpo]\n", argv[0]);
      return 0;
    } else {
      kelpo = a;
    }
  }
  kelpo = fs::absolute(kelpo).string();
  if (access(kelpo.c_str(), X_OK) != 0) Die("no kelpo program at " + kelpo);

  char tmpl[] = "/tmp/kelpo-bench-XXXXXX";
  if (!mkdtemp(tmpl)) Die("mkdtemp");
  const fs::path dir = tmpl;

  std::string exe = Bytes(kExeSize, 1);
  std::memcpy(exe.data() + kAnchorPosition - 1, kAnchor, sizeof kAnchor - 1);
  Table big = MakeTable(exe, kBigRecords, kBigRecord, 2);
  Table small = MakeTable(exe, kSmallRecords, kSmallRecord, 3);
  WriteFile(dir / "base.exe", exe);
  WriteFile(dir / "BIG.STR", big.file);
  WriteFile(dir / "SMALL.STR", small.file);
  WriteFile(dir / "big.dat", big.data);
  big.file.clear();
  small.file.clear();
  big.data.clear();

  const fs::path doom = dir / "DOOM.EXE", copy = dir / "DDCOPY.EXE";
  auto fresh = [&](const fs::path& p) {
    fs::copy_file(dir / "base.exe", p, fs::copy_options::overwrite_existing);
  };
  const std::vector<std::string> dd = {"dd",
                                       "if=big.dat",
                                       "of=DDCOPY.EXE",
                                       "bs=" + std::to_string(kBigRecord),
                                       "seek=" + std::to_string(kFirstFree - 1),
                                       "oflag=seek_bytes",
                                       "conv=notrunc",
                                       "status=none"};

  Series big_plain{"kelpo, 64 MiB table, output to /dev/null", {}, 0};
  Series big_dd{"dd, the same bytes, bs=32767 conv=notrunc", {}, 0};
  Series big_tty{"kelpo, 64 MiB table, on a pseudo-terminal", {}, 0};
  Series small_plain{"kelpo, 32767 records of 4 bytes, /dev/null", {}, 0};
  Series small_tty{"kelpo, 32767 records of 4 bytes, terminal", {}, 0};

  std::printf("kelpo: %s\nscratch: %s\n", kelpo.c_str(), dir.c_str());
  std::printf("big table: %zu records of %zu bytes (%zu bytes of data) from position %lld\n",
              kBigRecords, kBigRecord, kBigRecords * kBigRecord,
              static_cast<long long>(kFirstFree));
  std::printf("small table: %zu records of %zu bytes\n", kSmallRecords, kSmallRecord);
  std::printf("runs: %d\n\n", runs);
  std::fflush(stdout);

  for (int r = 0; r < runs; ++r) {
    fresh(doom);
    big_plain.runs.push_back(RunPlain({kelpo, "BIG.STR"}, dir));
    Check(doom, big.expected, "kelpo");

    fresh(copy);
    big_dd.runs.push_back(RunPlain(dd, dir));
    Check(copy, big.expected, "dd");

    fresh(doom);
    big_tty.runs.push_back(RunOnTerminal({kelpo, "BIG.STR"}, dir, &big_tty.terminal_bytes));
    Check(doom, big.expected, "kelpo on a terminal");

    fresh(doom);
    small_plain.runs.push_back(RunPlain({kelpo, "SMALL.STR"}, dir));
    Check(doom, small.expected, "kelpo, small records");

    fresh(doom);
    small_tty.runs.push_back(RunOnTerminal({kelpo, "SMALL.STR"}, dir, &small_tty.terminal_bytes));
    Check(doom, small.expected, "kelpo, small records, on a terminal");
  }

  std::printf("%-46s %9s %9s %8s %8s\n", "", "best s", "median s", "user s", "sys s");
  for (const Series* s : {&big_plain, &big_dd, &big_tty, &small_plain, &small_tty}) {
    Timing b = s->Best(), m = s->Median();
    std::printf("%-46s %9.3f %9.3f %8.3f %8.3f", s->name.c_str(), b.wall, m.wall, m.user, m.sys);
    if (s->terminal_bytes) std::printf("   (%zu bytes to the terminal)", s->terminal_bytes);
    std::printf("\n");
  }
  double mib = static_cast<double>(kBigRecords * kBigRecord) / (1 << 20);
  std::printf("\nkelpo / dd, 64 MiB, median:           %6.2f\n",
              big_plain.Median().wall / big_dd.Median().wall);
  std::printf("kelpo on a terminal / dd, median:     %6.2f\n",
              big_tty.Median().wall / big_dd.Median().wall);
  std::printf("kelpo throughput, median:             %6.1f MiB/s\n", mib / big_plain.Median().wall);
  std::printf("small records per second, median:     %6.0f\n",
              static_cast<double>(kSmallRecords) / small_plain.Median().wall);
  std::printf("all results checked against the expected executable\n");

  if (!keep) fs::remove_all(dir);
  return 0;
}
