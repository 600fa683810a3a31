// kelpo.exe against the physical limit on Windows (kelpo_limit_win.exe, a
// small C program that stores scattered records into a mapping of DOOM.EXE),
// made to run under Wine, whose own start-up of a process is measured beside
// them (kelpo_limit_win --version: a Windows program that starts and ends).
//
//   windows_bench [--runs N] [--keep] [--kelpo PATH] [--limit PATH]
//
// kelpo.exe and the limit are looked for beside this program (the build puts
// them there stripped, as the ZIP has them).
//
// For each job A (kelpo), B (the limit) and E (the empty start-up) run one
// after another, N times in turning order after one of each to warm, each on
// a fresh copy of DOOM.EXE, standard input and output on NUL; it prints the
// medians of A and B, the median of the per-run ratios A/B with min and max,
// and the same with the start-up taken off: the medians of the per-run
// differences A - E and B - E and their ratio. Every kelpo result is compared
// with the limit's (not timed).

#include <windows.h>
// after windows.h, whose types it uses
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "conversion.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "windows_bench: %s (%lu)\n", what.c_str(),
               static_cast<unsigned long>(GetLastError()));
  std::exit(1);
}

std::string OwnDirectory() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n == MAX_PATH) Die("GetModuleFileName");
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/"));
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + path);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Timing {
  double wall = 0;
  long peak_kib = 0;
};

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Runs the program with args in dir, standard input, output and error on NUL,
// and waits for it: it must end with 0.
Timing Run(const std::string& program, const std::vector<std::string>& args,
           const std::string& dir) {
  std::string line = "\"" + program + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) Die("CreateFile NUL");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  double start = Now();
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                      &si, &pi))
    Die("cannot start " + program);
  WaitForSingleObject(pi.hProcess, INFINITE);
  Timing t;
  t.wall = Now() - start;
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  PROCESS_MEMORY_COUNTERS pmc{};
  if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc))
    t.peak_kib = static_cast<long>(pmc.PeakWorkingSetSize / 1024);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(nul);
  if (status != 0) Die(program + " ended with " + std::to_string(status) + " in " + dir);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Triples {
  std::vector<double> a, b, e;
  long peak_a = 0;
};

// A, B and E run one after another `runs` times, after one run of each to
// warm, each time in another order (ABE, BEA, EAB).
Triples Alternate(int runs, const std::function<Timing()>& a, const std::function<Timing()>& b,
                  const std::function<Timing()>& e) {
  a();
  b();
  e();
  Triples t;
  for (int i = 0; i < runs; ++i) {
    Timing ta, tb, te;
    for (int k = 0; k < 3; ++k) switch ((i + k) % 3) {
        case 0:
          ta = a();
          break;
        case 1:
          tb = b();
          break;
        default:
          te = e();
          break;
      }
    t.a.push_back(ta.wall);
    t.b.push_back(tb.wall);
    t.e.push_back(te.wall);
    t.peak_a = std::max(t.peak_a, ta.peak_kib);
  }
  return t;
}

// Raw: the medians of A and B and the median of the per-run ratios A/B (min-
// max). Less the start-up: the medians of the per-run differences A - E and
// B - E (each run against the E next to it) and their ratio. A's peak working
// set.
void Report(const char* job, const Triples& t, bool less_startup) {
  std::vector<double> r, da, db;
  for (std::size_t i = 0; i < t.a.size(); ++i) {
    r.push_back(t.a[i] / t.b[i]);
    da.push_back(t.a[i] - t.e[i]);
    db.push_back(t.b[i] - t.e[i]);
  }
  std::sort(r.begin(), r.end());
  std::printf("%-40s %8.4f %8.4f %6.2f (%4.2f-%4.2f)", job, Median(t.a), Median(t.b), Median(r),
              r.front(), r.back());
  if (less_startup)
    std::printf("  %8.4f %8.4f %6.2f", Median(da), Median(db), Median(da) / Median(db));
  else
    std::printf("  %8s %8s %6s", "", "", "");
  if (t.peak_a > 0) std::printf("  %6ld", t.peak_a);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

// Long on purpose: one pass in the order the figures come out (the options,
// the scratch directory, start-up, then each shape run and compared with the
// limit's result), as limit_bench's kelpo shapes are on POSIX.
int main(int argc, char** argv) {
  int runs = 11;
  bool keep = false;
  std::string own = OwnDirectory();
  std::string kelpo = own + "\\kelpo.exe", limit = own + "\\kelpo_limit_win.exe";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--kelpo" && i + 1 < argc) {
      kelpo = argv[++i];
    } else if (a == "--limit" && i + 1 < argc) {
      limit = argv[++i];
    } else {
      std::printf("usage: %s [--runs N] [--keep] [--kelpo PATH] [--limit PATH]\n", argv[0]);
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  char temp[MAX_PATH];
  if (GetTempPathA(MAX_PATH, temp) == 0) Die("GetTempPath");
  std::string dir;
  for (unsigned n = GetTickCount();; ++n) {
    dir = std::string(temp) + "windows-bench-" + std::to_string(n % 1000000);
    if (CreateDirectoryA(dir.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) Die("cannot make " + dir);
  }
  std::printf("scratch: %s\nruns: %d (medians; ratios: median of per-run ratios, min-max)\n",
              dir.c_str(), runs);
  std::printf("E: kelpo_limit_win --version, a Windows program that starts and ends\n\n");
  std::printf("%-40s %8s %8s %6s %11s  %-24s\n", "", "", "", "", "", "less E (per-run)");
  std::printf("%-40s %8s %8s %6s %11s  %8s %8s %6s  %6s\n", "job", "kelpo s", "limit s", "A/B",
              "(min-max)", "A-E s", "B-E s", "ratio", "KiB");

  auto empty = [&] { return Run(limit, {"--version"}, dir); };
  {
    Triples t = Alternate(
        runs * 5, [&] { return Run(kelpo, {"--version"}, dir); }, empty, empty);
    Report("start-up: kelpo --version / E", t, false);
    std::printf("%-40s %8.4f\n", "  E alone (Wine's start of a process)", Median(t.e));
  }

  struct Shape {
    const char* what;
    std::vector<bench::Record> records;
  };
  const std::string exe = bench::StandInExe(bench::kExeSize, 1);
  WriteWhole(dir + "\\base", exe);
  std::vector<Shape> shapes = {
      {"kelpo: the common table (300 strings)", bench::CommonTable()},
      {"kelpo: 32767 scattered 1-byte records", bench::ScatteredOneByte()},
      {"kelpo: 32767 records of 100 bytes", bench::HundredByteRecords()},
  };
  const std::string doom = dir + "\\" + std::string(conversion::kDoomExe);
  const std::string base = dir + "\\base";
  for (const Shape& shape : shapes) {
    WriteWhole(dir + "\\T.STR", bench::TableOf(shape.records));
    auto fresh = [&] {
      if (!CopyFileA(base.c_str(), doom.c_str(), FALSE)) Die("CopyFile");
    };
    auto applied = [&](const char* out) {
      if (!MoveFileExA(doom.c_str(), (dir + "\\" + out).c_str(), MOVEFILE_REPLACE_EXISTING))
        Die("MoveFileEx");
    };
    auto kelpo_run = [&] {
      fresh();
      Timing t = Run(kelpo, {"T.STR"}, dir);
      applied("kelpo.out");
      return t;
    };
    auto limit_run = [&] {
      fresh();
      Timing t = Run(limit, {"T.STR", std::string(conversion::kDoomExe)}, dir);
      applied("limit.out");
      return t;
    };
    auto empty_run = [&] {
      fresh();  // as the other two do
      return empty();
    };
    Report(shape.what, Alternate(runs, kelpo_run, limit_run, empty_run), true);
    if (ReadWhole(dir + "\\kelpo.out") != ReadWhole(dir + "\\limit.out"))
      Die(std::string("kelpo and the limit differ on ") + shape.what);
  }
  std::printf("all kelpo results equal to the limit's\n");
  if (!keep) {
    for (const char* f : {"T.STR", "base", "kelpo.out", "limit.out", conversion::kDoomExe})
      DeleteFileA((dir + "\\" + f).c_str());
    RemoveDirectoryA(dir.c_str());
  }
  return 0;
}
