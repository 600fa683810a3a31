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

#include <malloc.h>
#include <sys/stat.h>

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
#include "side_by_side.h"

namespace bench {
namespace {

const std::string kKelpo = KELPO_PATH, kVoskar = VOSKAR_PATH, kDosshell = DOSSHELL_PATH;
const std::string kLimit = LIMIT_PATH, kYardstick = YARDSTICK_PATH, kMkdemo = MKDEMO_PATH;
int g_runs = 11;  // runs of each pair (some jobs take more or fewer)
fs::path g_dir;   // the scratch directory every job works in

// Start-up alone.
void KelpoStartUp() {
  Report("start-up: kelpo --version",
         Alternate(
             g_runs * 10,
             [&] {
               return Run({kKelpo, "--version"}, g_dir);
             },
             [&] {
               return Run({kLimit, "--version"}, g_dir);
             }),
         "C limit");
}

// The tables and executables of kelpo's shapes, written to kd (T0, base0,
// ...) and to big.dat, the 64 MiB shapes' data: the names of the jobs.
std::vector<const char*> WriteShapes(const fs::path& kd) {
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
    WriteFile(g_dir / "big.dat", b);
    shapes.push_back({"kelpo: 32767 1-byte records past the end", bench::PastTheEnd(), exe});
    shapes.push_back({"kelpo: 64 MiB of 32767-byte records", bench::LargeRecords(b), exe});
    shapes.push_back({"kelpo: 64 MiB of them in place", bench::LargeRecords(b),
                      bench::StandInExe(bench::InPlaceExeSize(), 9)});
  }
  std::vector<const char*> jobs;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    WriteFile(kd / ("T" + std::to_string(i)), bench::TableOf(shapes[i].records));
    WriteFile(kd / ("base" + std::to_string(i)), shapes[i].base);
    jobs.push_back(shapes[i].what);
  }
  return jobs;
}

// Shape i, written by WriteShapes, by kelpo, kelpo_limit and the yardstick
// (and dd when `against_dd`); every result compared with kelpo_limit's.
void RunShape(const fs::path& kd, std::size_t i, const char* job, bool against_dd) {
  fs::copy_file(kd / ("T" + std::to_string(i)), kd / "T.STR", fs::copy_options::overwrite_existing);
  auto fresh = [&] {
    fs::copy_file(kd / ("base" + std::to_string(i)), kd / conversion::kDoomExe,
                  fs::copy_options::overwrite_existing);
  };
  auto kelpo_run = [&] {
    fresh();
    Timing t = Run({kKelpo, "T.STR"}, kd);
    fs::rename(kd / conversion::kDoomExe, kd / "kelpo.out");
    return t;
  };
  auto limit_run = [&] {
    fresh();
    Timing t = Run({kLimit, "T.STR", conversion::kDoomExe, std::to_string(doom::AnchorPosition),
                    std::string(doom::AnchorText)},
                   kd);
    fs::rename(kd / conversion::kDoomExe, kd / "limit.out");
    return t;
  };
  auto yard_run = [&] {
    fresh();
    return Run({kYardstick, "T.STR", conversion::kDoomExe}, kd);
  };
  int n = i == 0 ? g_runs * 5 : g_runs;
  Report(job, Alternate(n, kelpo_run, limit_run), "C limit");
  // Compared by cmp, so that this process stays small.
  Run({"cmp", "-s", "kelpo.out", "limit.out"}, kd);
  Report("  the C++ yardstick", Alternate(n, yard_run, limit_run), "C limit");
  fs::remove(kd / "kelpo.out");
  fs::remove(kd / "limit.out");
  // The two 64 MiB shapes against dd writing the same bytes, synced as
  // kelpo syncs them.
  if (against_dd) {
    auto dd_run = [&] {
      fresh();
      return Run({"dd", "if=../big.dat", "of=DOOM.EXE", "bs=1M",
                  "seek=" + std::to_string(bench::kFirstFree - 1), "oflag=seek_bytes",
                  "conv=notrunc,fsync", "status=none"},
                 kd);
    };
    Report("  kelpo against dd", Alternate(g_runs, kelpo_run, dd_run), "dd, fsync");
    Report("  the C limit against dd", Alternate(g_runs, limit_run, dd_run), "dd, fsync");
  }
}

// kelpo on each shape.
void KelpoShapes() {
  // Kept on disk, so that the programs measured do not start as copies of a
  // large process (their peak memory is read from the children's rusage).
  const fs::path kd = g_dir / "kelpo";
  fs::create_directory(kd);
  const std::vector<const char*> jobs = WriteShapes(kd);
  malloc_trim(0);
  for (std::size_t i = 0; i < jobs.size(); ++i) RunShape(kd, i, jobs[i], i + 2 >= jobs.size());
  fs::remove_all(kd);
}

// voskar's start-up beside many other files: names DOS cannot see (long,
// "other123.dat"), and names it can ("O0000123.DAT"), which it must index.
void VoskarStartUp() {
  struct Others {
    int count;
    bool dos_names;
  };
  for (Others o : {Others{0, false}, Others{1000, false}, Others{10000, false},
                   Others{100000, false}, Others{100000, true}, Others{1000000, true}}) {
    fs::path d = g_dir / ("doom" + std::to_string(o.count));
    Run({kMkdemo, d.string()}, g_dir);
    std::uint64_t name_bytes = 0;
    for (int k = 0; k < o.count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, o.dos_names ? "O%07d.DAT" : "other%d.dat", k);
      name_bytes += std::strlen(name);
      std::ofstream(d / name);
    }
    std::string job = "voskar start-up, " + std::to_string(o.count) +
                      (o.dos_names ? " DOS names" : " other files");
    Report(
        job.c_str(),
        Alternate(
            o.count >= 100000 ? std::max(3, g_runs / 2) : g_runs, [&] { return Run({kVoskar}, d); },
            [&] {
              return Run({kLimit, "--list", "."}, d);
            }),
        "one listing");
    if (o.dos_names)
      std::printf("  (the names' own bytes: %llu KiB)\n",
                  static_cast<unsigned long long>(name_bytes / 1024));
    fs::remove_all(d);
  }
}

// The commands voskar runs for an installation (key 2, install.sh) and an
// un-installation (key 3, uninstall.sh), recorded through a COMSPEC, as
// scripts of dosshell lines; the demo directory d installed, in `installed`.
void RecordInstallScripts(const fs::path& d, const fs::path& installed) {
  fs::path rec = g_dir / "record.sh", lines = g_dir / "commands.txt";
  WriteFile(rec, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + lines.string() + "'\nexec '" +
                     kDosshell + "' \"$@\"\n");
  fs::permissions(rec, fs::perms::owner_all);
  WriteFile(g_dir / "key2", "2");
  WriteFile(g_dir / "key3", "3");
  auto script_of = [&](const char* key, const fs::path& name) {
    fs::remove(lines);
    Run({kVoskar}, d, {"COMSPEC=" + rec.string()}, (g_dir / key).string());
    std::string script;
    std::ifstream in(lines);
    for (std::string line; std::getline(in, line);) {
      std::string quoted = "'";
      for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      script += "'" + kDosshell + "' /C " + quoted + "' >/dev/null\n";
    }
    WriteFile(g_dir / name, script);
  };
  Run({kMkdemo, d.string()}, g_dir);
  script_of("key2", "install.sh");
  fs::copy(d, installed, fs::copy_options::recursive);
  script_of("key3", "uninstall.sh");
}

// 100000 empty files with DOS names, in their own directory.
fs::path MakeOtherFiles() {
  fs::path others = g_dir / "others";
  fs::create_directory(others);
  for (int k = 0; k < 100000; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "O%07d.DAT", k);
    std::ofstream(others / name);
  }
  return others;
}

// An installation and an un-installation, each against the same commands
// in sh; both sides start from the same fresh directory, made untimed.
void Installation() {
  std::string path_env = std::string("PATH=") + fs::path(kDosshell).parent_path().string() + ":" +
                         (std::getenv("PATH") ? std::getenv("PATH") : "");
  fs::path d = g_dir / "install", installed = g_dir / "installed";
  RecordInstallScripts(d, installed);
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
         Run({kMkdemo, d.string()}, g_dir);
       }},
      {"un-installation with the stand-ins", "key3", "uninstall.sh",
       [&] {
         fs::remove_all(d);
         fs::copy(installed, d, fs::copy_options::recursive);
       }},
  };
  // The installation again beside 100000 other files (DOS names), made
  // afresh with the directory, untimed: what it costs grows with them.
  const fs::path others = MakeOtherFiles();
  const Job beside_others = {"installation, 100000 other files", "key2", "install.sh", [&] {
                               fs::remove_all(d);
                               Run({kMkdemo, d.string()}, g_dir);
                               for (const auto& e : fs::directory_iterator(others))
                                 fs::copy_file(e.path(), d / e.path().filename());
                             }};
  std::vector<const Job*> all;
  for (const Job& job : jobs_of_runs) all.push_back(&job);
  all.push_back(&beside_others);
  for (const Job* job : all) {
    auto by_voskar = [&] {
      job->fresh();
      return Run({kVoskar}, d, {path_env}, (g_dir / job->key).string());
    };
    auto in_sh = [&] {
      job->fresh();
      return Run({"sh", (g_dir / job->script).string()}, d, {path_env});
    };
    Report(job->what, Alternate(std::max(3, g_runs / 2), by_voskar, in_sh), "same in sh");
  }
  fs::remove_all(others);
  fs::remove_all(d);
  fs::remove_all(installed);
}

// A program at the end of a long PATH.
void ProgramSearch() {
  fs::path p = g_dir / "path";
  std::string path_env = "PATH=";
  for (int i = 0; i < 100; ++i) {
    fs::path pd = p / ("d" + std::to_string(i));
    fs::create_directories(pd);
    for (int k = 0; k < 1000; ++k) std::ofstream(pd / ("f" + std::to_string(k)));
    path_env += (i ? ":" : "") + pd.string();
  }
  fs::copy_file(kLimit, p / "d99" / "farprog");
  std::string sh_path = path_env;
  Report("dosshell /C FARPROG, PATH of 100 x 1000",
         Alternate(
             g_runs,
             [&] {
               return Run({kDosshell, "/C", "FARPROG --version"}, p, {path_env});
             },
             [&] {
               return Run({"/bin/sh", "-c", "farprog --version"}, p, {sh_path});
             }),
         "sh -c");
  fs::remove_all(p);
}

// The directory d made afresh, holding `count` empty files FIRST00000.TXT on.
void FillNames(const fs::path& d, const char* first, int count) {
  fs::remove_all(d);
  fs::create_directory(d);
  char name[16];
  for (int k = 0; k < count; ++k) {
    std::snprintf(name, sizeof name, "%s%05d.TXT", first, k);
    std::ofstream(d / name);
  }
}

// RENAMES.BAT, 4000 REN lines, and ren.sh, the same as mv lines.
void WriteRenames() {
  std::string batch, script;
  for (int k = 0; k < 4000; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "ren A%05d.TXT B%05d.TXT\r\n", k, k);
    batch += line;
    std::snprintf(line, sizeof line, "mv -n A%05d.TXT B%05d.TXT\n", k, k);
    script += line;
  }
  WriteFile(g_dir / "RENAMES.BAT", "@echo off\r\n" + batch);
  WriteFile(g_dir / "ren.sh", script);
}

// DEL by a pattern and a batch file of REN lines against rm and mv of the
// same files; the directory made afresh, untimed, before each run.
void DelAndRen() {
  fs::path d = g_dir / "names";
  auto fill = [&](const char* first, int count) { FillNames(d, first, count); };
  Report("dosshell /C del A*.TXT, 16000 files",
         Alternate(
             g_runs,
             [&] {
               fill("A", 16000);
               return Run({kDosshell, "/C", "del A*.TXT"}, d);
             },
             [&] {
               fill("A", 16000);
               return Run({"/bin/sh", "-c", "rm A*.TXT"}, d);
             }),
         "rm");
  WriteRenames();
  Report("dosshell: a batch file of 4000 REN lines",
         Alternate(
             std::max(3, g_runs / 2),
             [&] {
               fill("A", 4000);
               fs::copy_file(g_dir / "RENAMES.BAT", d / "RENAMES.BAT");
               return Run({kDosshell, "/C", "RENAMES"}, d);
             },
             [&] {
               fill("A", 4000);
               return Run({"/bin/sh", (g_dir / "ren.sh").string()}, d);
             }),
         "mv, in sh");
  // What the sync of one command costs: one REN line against one mv.
  Report("dosshell /C ren, directory synced",
         Alternate(
             g_runs * 5,
             [&] {
               fill("A", 1);
               return Run({kDosshell, "/C", "ren A00000.TXT B00000.TXT"}, d);
             },
             [&] {
               fill("A", 1);
               return Run({"mv", "-n", "A00000.TXT", "B00000.TXT"}, d);
             }),
         "mv");
  fs::remove_all(d);
}

// voskar's main screen against cat of the same bytes.
void VoskarMainScreen() {
  fs::path d = g_dir / "screen";
  Run({kMkdemo, d.string()}, g_dir);
  WriteFile(g_dir / "key4", "4");
  const std::vector<std::string> env = {"TERM=xterm-256color"};
  std::string shown;
  RunOnTerminal({kVoskar}, d, env, (g_dir / "key4").string(), &shown);
  if (shown.find("4) Quit") == std::string::npos) Die("voskar showed no main screen");
  WriteFile(g_dir / "screen.out", shown);
  std::printf("  (voskar writes %zu bytes, its start and Quit included)\n", shown.size());
  Report(
      "voskar start to full main screen",
      Alternate(
          g_runs * 5, [&] { return RunOnTerminal({kVoskar}, d, env, (g_dir / "key4").string()); },
          [&] {
            return RunOnTerminal({"cat", (g_dir / "screen.out").string()}, d, env, "/dev/null");
          }),
      "cat, same pty");
  fs::remove_all(d);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      bench::g_runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::printf("usage: %s [--runs N] [--only WORD] [--keep]\n", argv[0]);
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  char tmpl[] = "/tmp/limit-bench-XXXXXX";
  if (!mkdtemp(tmpl)) bench::Die("mkdtemp");
  bench::g_dir = tmpl;
  std::printf("scratch: %s\nruns: %d (medians of per-pair ratios, min-max)\n", tmpl, bench::g_runs);
  std::printf("kelpo built %s\nkelpo_limit built %s\n(both with the project's compile options)\n\n",
              KELPO_FLAGS, LIMIT_FLAGS);
  std::printf("%-46s %9s %9s  %-13s %5s\n", "job", "A s", "B s", "B", "A/B");
  // --only WORD: the groups of jobs whose name holds WORD.
  auto wanted = [&](const char* group) { return only.empty() || std::strstr(group, only.c_str()); };
  if (wanted("kelpo start-up")) bench::KelpoStartUp();
  if (wanted("kelpo shapes")) bench::KelpoShapes();
  if (wanted("voskar start-up")) bench::VoskarStartUp();
  if (wanted("installation")) bench::Installation();
  if (wanted("program search")) bench::ProgramSearch();
  if (wanted("dosshell del ren")) bench::DelAndRen();
  if (wanted("voskar main screen")) bench::VoskarMainScreen();
  if (!keep) std::filesystem::remove_all(bench::g_dir);
  return 0;
}
