// The programs against the physical limit: a small static C program doing the
// same work (kelpo_limit), the C++ yardstick beside it, and the shell.
//
//   limit_bench [--runs N] [--only WORD] [--keep]
//
// Prints, for each job, the median of the per-pair ratios of runs made side
// by side (A and B alternately), with min and max:
//   - start-up alone: kelpo --version / kelpo_limit --version;
//   - kelpo on the common table (300 strings of 10-60 bytes into a 720000-byte
//     DOOM.EXE), 32767 scattered one-byte records, 32767 records of 100 bytes,
//     one record on a 64 MiB DOOM.EXE and 64 MiB of 32767-byte records, each
//     against kelpo_limit and kelpo_yardstick (and dd bs=1M for the 64 MiB),
//     with kelpo's peak memory;
//   - voskar's start-up to its main screen and out (standard input and output
//     on /dev/null) in a demo DOOM directory with 0, 1000, 10000 and 100000
//     other files / one listing of that directory by kelpo_limit;
//   - an installation and an un-installation with the stand-ins / the same
//     commands, each through dosshell, in sh;
//   - dosshell finding a program at the end of a PATH of 100 directories of
//     1000 files each / sh -c finding it;
//   - dosshell deleting 16000 files by a pattern / rm of them in sh, a batch
//     file of 4000 REN lines in a directory of 4000 files / 4000 mv lines in
//     sh, and one REN line, its directory synced / one mv;
//   - voskar's start to its full main screen on a pseudo-terminal of 80x25
//     (TERM=xterm-256color; standard input a file holding key 4, so that the
//     run ends there) / cat writing the same bytes to a pseudo-terminal of
//     the same size; both timed until the terminal's last writer closed it,
//     its output read as it comes.
// --only WORD runs the groups whose name holds WORD: "kelpo start-up",
// "kelpo shapes", "voskar start-up", "installation", "program search",
// "dosshell del ren", "voskar main screen".

#include <fcntl.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "conversion.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "limit_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Timing {
  double wall = 0;
  long max_rss_kib = 0;
};

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + p.string());
}

// Waits for pid, started at `start`: its wall time and peak memory, and its
// status in *status.
Timing Reap(pid_t pid, std::chrono::steady_clock::time_point start, int* status) {
  rusage ru{};
  while (wait4(pid, status, 0, &ru) < 0)
    if (errno != EINTR) Die("wait4");
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.max_rss_kib = ru.ru_maxrss;
  return t;
}

// Runs argv in dir, standard input from `input` (a file, /dev/null by
// default), standard output and error to /dev/null, with extra environment.
Timing Run(const std::vector<std::string>& args, const fs::path& dir,
           const std::vector<std::string>& env = {}, const std::string& input = "/dev/null",
           bool must_succeed = true) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY), out = open("/dev/null", O_WRONLY);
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

// Runs argv in dir with standard output and error on a new pseudo-terminal of
// 80x25 that it leads, standard input from `input`: the time until its last
// copy of the terminal is closed, what it writes read as it comes (and kept
// in `shown` when given).
Timing RunOnTerminal(const std::vector<std::string>& args, const fs::path& dir,
                     const std::vector<std::string>& env, const std::string& input,
                     std::string* shown = nullptr) {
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
    if (setsid() < 0 || ioctl(tty, TIOCSCTTY, 0) != 0 || in < 0 || dup2(in, 0) < 0 ||
        dup2(tty, 1) < 0 || dup2(tty, 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(126);
    close(tty);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(tty);
  char buf[65536];
  for (;;) {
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

struct Pairs {
  std::vector<double> a, b;
  long max_rss_a = 0;
  void Add(const Timing& ta, const Timing& tb) {
    a.push_back(ta.wall);
    b.push_back(tb.wall);
    max_rss_a = std::max(max_rss_a, ta.max_rss_kib);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(const char* job, const Pairs& p, const char* against) {
  std::vector<double> r;
  for (std::size_t i = 0; i < p.a.size(); ++i) r.push_back(p.a[i] / p.b[i]);
  std::sort(r.begin(), r.end());
  std::printf("%-46s %9.5f %9.5f  %-13s %5.2f  (%4.2f-%4.2f)", job, Median(p.a), Median(p.b),
              against, Median(r), r.front(), r.back());
  if (p.max_rss_a > 0) std::printf("  %6ld KiB", p.max_rss_a);
  std::printf("\n");
  std::fflush(stdout);
}

// Both sides run alternately, `runs` times, after one run of each to warm.
Pairs Alternate(int runs, const std::function<Timing()>& a, const std::function<Timing()>& b) {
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

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::printf("usage: %s [--runs N] [--only WORD] [--keep]\n", argv[0]);
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  const std::string kelpo = KELPO_PATH, voskar = VOSKAR_PATH, dosshell = DOSSHELL_PATH;
  const std::string limit = LIMIT_PATH, yardstick = YARDSTICK_PATH, mkdemo = MKDEMO_PATH;
  char tmpl[] = "/tmp/limit-bench-XXXXXX";
  if (!mkdtemp(tmpl)) Die("mkdtemp");
  const fs::path dir = tmpl;
  std::printf("scratch: %s\nruns: %d (medians of per-pair ratios, min-max)\n", dir.c_str(), runs);
  std::printf("kelpo built %s\nkelpo_limit built %s\n(both with the project's compile options)\n\n",
              KELPO_FLAGS, LIMIT_FLAGS);
  std::printf("%-46s %9s %9s  %-13s %5s\n", "job", "A s", "B s", "B", "A/B");
  // --only WORD: the groups of jobs whose name holds WORD.
  auto wanted = [&](const char* group) { return only.empty() || std::strstr(group, only.c_str()); };

  // Start-up alone.
  if (wanted("kelpo start-up"))
    Report("start-up: kelpo --version",
           Alternate(
               runs * 10,
               [&] {
                 return Run({kelpo, "--version"}, dir);
               },
               [&] {
                 return Run({limit, "--version"}, dir);
               }),
           "C limit");

  // kelpo on each shape; every result compared with kelpo_limit's.
  if (wanted("kelpo shapes")) {
    using bench::Record;
    const std::int64_t first_free = bench::kFirstFree;
    struct Shape {
      const char* what;
      std::vector<Record> records;
      std::string base;
    };
    std::vector<Shape> shapes;
    {
      std::string exe = bench::StandInExe(bench::kExeSize, 1);
      shapes.push_back({"kelpo: the common table (300 strings)", bench::CommonTable(), exe});
      shapes.push_back({"kelpo: 32767 scattered 1-byte records", bench::ScatteredOneByte(), exe});
      shapes.push_back({"kelpo: 32767 records of 100 bytes", bench::HundredByteRecords(), exe});
      shapes.push_back({"kelpo: 1 record on a 64 MiB DOOM.EXE",
                        {{1000, bench::Bytes(100, 6)}},
                        bench::StandInExe(64u << 20, 5)});
      std::string b = bench::LargeRecordData();
      WriteFile(dir / "big.dat", b);
      shapes.push_back({"kelpo: 32767 1-byte records past the end", bench::PastTheEnd(), exe});
      shapes.push_back({"kelpo: 64 MiB of 32767-byte records", bench::LargeRecords(b), exe});
      shapes.push_back({"kelpo: 64 MiB of them in place", bench::LargeRecords(b),
                        bench::StandInExe(bench::InPlaceExeSize(), 9)});
    }
    // Kept on disk, so that the programs measured do not start as copies of a
    // large process (their peak memory is read from the children's rusage).
    const fs::path kd = dir / "kelpo";
    fs::create_directory(kd);
    std::vector<const char*> jobs;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      WriteFile(kd / ("T" + std::to_string(i)), bench::TableOf(shapes[i].records));
      WriteFile(kd / ("base" + std::to_string(i)), shapes[i].base);
      jobs.push_back(shapes[i].what);
    }
    shapes = {};
    malloc_trim(0);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      fs::copy_file(kd / ("T" + std::to_string(i)), kd / "T.STR",
                    fs::copy_options::overwrite_existing);
      auto fresh = [&] {
        fs::copy_file(kd / ("base" + std::to_string(i)), kd / conversion::kDoomExe,
                      fs::copy_options::overwrite_existing);
      };
      auto kelpo_run = [&] {
        fresh();
        Timing t = Run({kelpo, "T.STR"}, kd);
        fs::rename(kd / conversion::kDoomExe, kd / "kelpo.out");
        return t;
      };
      auto limit_run = [&] {
        fresh();
        Timing t = Run({limit, "T.STR", conversion::kDoomExe, std::to_string(doom::AnchorPosition),
                        std::string(doom::AnchorText)},
                       kd);
        fs::rename(kd / conversion::kDoomExe, kd / "limit.out");
        return t;
      };
      auto yard_run = [&] {
        fresh();
        return Run({yardstick, "T.STR", conversion::kDoomExe}, kd);
      };
      int n = i == 0 ? runs * 5 : runs;
      Report(jobs[i], Alternate(n, kelpo_run, limit_run), "C limit");
      // Compared by cmp, so that this process stays small.
      Run({"cmp", "-s", "kelpo.out", "limit.out"}, kd);
      Report("  the C++ yardstick", Alternate(n, yard_run, limit_run), "C limit");
      fs::remove(kd / "kelpo.out");
      fs::remove(kd / "limit.out");
      // The two 64 MiB shapes against dd writing the same bytes, synced as
      // kelpo syncs them.
      if (i + 2 >= jobs.size()) {
        auto dd_run = [&] {
          fresh();
          return Run({"dd", "if=../big.dat", "of=DOOM.EXE", "bs=1M",
                      "seek=" + std::to_string(first_free - 1), "oflag=seek_bytes",
                      "conv=notrunc,fsync", "status=none"},
                     kd);
        };
        Report("  kelpo against dd", Alternate(runs, kelpo_run, dd_run), "dd, fsync");
        Report("  the C limit against dd", Alternate(runs, limit_run, dd_run), "dd, fsync");
      }
    }
    fs::remove_all(kd);
  }

  // voskar's start-up beside many other files: names DOS cannot see (long,
  // "other123.dat"), and names it can ("O0000123.DAT"), which it must index.
  if (wanted("voskar start-up")) {
    struct Others {
      int count;
      bool dos_names;
    };
    for (Others o : {Others{0, false}, Others{1000, false}, Others{10000, false},
                     Others{100000, false}, Others{100000, true}, Others{1000000, true}}) {
      fs::path d = dir / ("doom" + std::to_string(o.count));
      Run({mkdemo, d.string()}, dir);
      std::uint64_t name_bytes = 0;
      for (int k = 0; k < o.count; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, o.dos_names ? "O%07d.DAT" : "other%d.dat", k);
        name_bytes += std::strlen(name);
        std::ofstream(d / name);
      }
      std::string job = "voskar start-up, " + std::to_string(o.count) +
                        (o.dos_names ? " DOS names" : " other files");
      Report(job.c_str(),
             Alternate(
                 o.count >= 100000 ? std::max(3, runs / 2) : runs, [&] { return Run({voskar}, d); },
                 [&] {
                   return Run({limit, "--list", "."}, d);
                 }),
             "one listing");
      if (o.dos_names)
        std::printf("  (the names' own bytes: %llu KiB)\n",
                    static_cast<unsigned long long>(name_bytes / 1024));
      fs::remove_all(d);
    }
  }

  // An installation and an un-installation, each against the same commands
  // in sh; both sides start from the same fresh directory, made untimed.
  if (wanted("installation")) {
    fs::path rec = dir / "record.sh", lines = dir / "commands.txt";
    WriteFile(rec, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + lines.string() + "'\nexec '" +
                       dosshell + "' \"$@\"\n");
    fs::permissions(rec, fs::perms::owner_all);
    WriteFile(dir / "key2", "2");
    WriteFile(dir / "key3", "3");
    std::string path_env = std::string("PATH=") + fs::path(dosshell).parent_path().string() + ":" +
                           (std::getenv("PATH") ? std::getenv("PATH") : "");
    fs::path d = dir / "install", installed = dir / "installed";
    // The commands voskar runs for a key, as a script of dosshell lines.
    auto script_of = [&](const char* key, const fs::path& name) {
      fs::remove(lines);
      Run({voskar}, d, {"COMSPEC=" + rec.string()}, (dir / key).string());
      std::string script;
      std::ifstream in(lines);
      for (std::string line; std::getline(in, line);) {
        std::string quoted = "'";
        for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        script += "'" + dosshell + "' /C " + quoted + "' >/dev/null\n";
      }
      WriteFile(dir / name, script);
    };
    Run({mkdemo, d.string()}, dir);
    script_of("key2", "install.sh");
    fs::copy(d, installed, fs::copy_options::recursive);
    script_of("key3", "uninstall.sh");
    struct Job {
      const char* what;
      const char* key;
      const char* script;
      std::function<void()> fresh;
    };
    const Job jobs_of_runs[] = {
        {"installation with the stand-ins", "key2", "install.sh",
         [&] {
           fs::remove_all(d);
           Run({mkdemo, d.string()}, dir);
         }},
        {"un-installation with the stand-ins", "key3", "uninstall.sh",
         [&] {
           fs::remove_all(d);
           fs::copy(installed, d, fs::copy_options::recursive);
         }},
    };
    // The installation again beside 100000 other files (DOS names), made
    // afresh with the directory, untimed: what it costs grows with them.
    fs::path others = dir / "others";
    fs::create_directory(others);
    for (int k = 0; k < 100000; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "O%07d.DAT", k);
      std::ofstream(others / name);
    }
    const Job beside_others = {"installation, 100000 other files", "key2", "install.sh", [&] {
                                 fs::remove_all(d);
                                 Run({mkdemo, d.string()}, dir);
                                 for (const auto& e : fs::directory_iterator(others))
                                   fs::copy_file(e.path(), d / e.path().filename());
                               }};
    std::vector<const Job*> all;
    for (const Job& job : jobs_of_runs) all.push_back(&job);
    all.push_back(&beside_others);
    for (const Job* job : all) {
      auto by_voskar = [&] {
        job->fresh();
        return Run({voskar}, d, {path_env}, (dir / job->key).string());
      };
      auto in_sh = [&] {
        job->fresh();
        return Run({"sh", (dir / job->script).string()}, d, {path_env});
      };
      Report(job->what, Alternate(std::max(3, runs / 2), by_voskar, in_sh), "same in sh");
    }
    fs::remove_all(others);
    fs::remove_all(d);
    fs::remove_all(installed);
  }

  // A program at the end of a long PATH.
  if (wanted("program search")) {
    fs::path p = dir / "path";
    std::string path_env = "PATH=";
    for (int i = 0; i < 100; ++i) {
      fs::path pd = p / ("d" + std::to_string(i));
      fs::create_directories(pd);
      for (int k = 0; k < 1000; ++k) std::ofstream(pd / ("f" + std::to_string(k)));
      path_env += (i ? ":" : "") + pd.string();
    }
    fs::copy_file(limit, p / "d99" / "farprog");
    std::string sh_path = path_env;
    Report("dosshell /C FARPROG, PATH of 100 x 1000",
           Alternate(
               runs,
               [&] {
                 return Run({dosshell, "/C", "FARPROG --version"}, p, {path_env});
               },
               [&] {
                 return Run({"/bin/sh", "-c", "farprog --version"}, p, {sh_path});
               }),
           "sh -c");
    fs::remove_all(p);
  }

  // DEL by a pattern and a batch file of REN lines against rm and mv of the
  // same files; the directory made afresh, untimed, before each run.
  if (wanted("dosshell del ren")) {
    fs::path d = dir / "names";
    auto fill = [&](const char* first, int count) {
      fs::remove_all(d);
      fs::create_directory(d);
      char name[16];
      for (int k = 0; k < count; ++k) {
        std::snprintf(name, sizeof name, "%s%05d.TXT", first, k);
        std::ofstream(d / name);
      }
    };
    Report("dosshell /C del A*.TXT, 16000 files",
           Alternate(
               runs,
               [&] {
                 fill("A", 16000);
                 return Run({dosshell, "/C", "del A*.TXT"}, d);
               },
               [&] {
                 fill("A", 16000);
                 return Run({"/bin/sh", "-c", "rm A*.TXT"}, d);
               }),
           "rm");
    std::string batch, script;
    for (int k = 0; k < 4000; ++k) {
      char line[64];
      std::snprintf(line, sizeof line, "ren A%05d.TXT B%05d.TXT\r\n", k, k);
      batch += line;
      std::snprintf(line, sizeof line, "mv -n A%05d.TXT B%05d.TXT\n", k, k);
      script += line;
    }
    WriteFile(dir / "RENAMES.BAT", "@echo off\r\n" + batch);
    WriteFile(dir / "ren.sh", script);
    Report("dosshell: a batch file of 4000 REN lines",
           Alternate(
               std::max(3, runs / 2),
               [&] {
                 fill("A", 4000);
                 fs::copy_file(dir / "RENAMES.BAT", d / "RENAMES.BAT");
                 return Run({dosshell, "/C", "RENAMES"}, d);
               },
               [&] {
                 fill("A", 4000);
                 return Run({"/bin/sh", (dir / "ren.sh").string()}, d);
               }),
           "mv, in sh");
    // What the sync of one command costs: one REN line against one mv.
    Report("dosshell /C ren, directory synced",
           Alternate(
               runs * 5,
               [&] {
                 fill("A", 1);
                 return Run({dosshell, "/C", "ren A00000.TXT B00000.TXT"}, d);
               },
               [&] {
                 fill("A", 1);
                 return Run({"mv", "-n", "A00000.TXT", "B00000.TXT"}, d);
               }),
           "mv");
    fs::remove_all(d);
  }

  // voskar's main screen against cat of the same bytes.
  if (wanted("voskar main screen")) {
    fs::path d = dir / "screen";
    Run({mkdemo, d.string()}, dir);
    WriteFile(dir / "key4", "4");
    const std::vector<std::string> env = {"TERM=xterm-256color"};
    std::string shown;
    RunOnTerminal({voskar}, d, env, (dir / "key4").string(), &shown);
    if (shown.find("4) Quit") == std::string::npos) Die("voskar showed no main screen");
    WriteFile(dir / "screen.out", shown);
    std::printf("  (voskar writes %zu bytes, its start and Quit included)\n", shown.size());
    Report("voskar start to full main screen",
           Alternate(
               runs * 5, [&] { return RunOnTerminal({voskar}, d, env, (dir / "key4").string()); },
               [&] {
                 return RunOnTerminal({"cat", (dir / "screen.out").string()}, d, env, "/dev/null");
               }),
           "cat, same pty");
    fs::remove_all(d);
  }

  if (!keep) fs::remove_all(dir);
  return 0;
}
