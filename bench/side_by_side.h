// Running two programs side by side and telling their times apart: what
// limit_bench measures each of its jobs with.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Timing {
  double wall = 0;
  long max_rss_kib = 0;
};

// The times of both sides, run after run, and the peak memory of the first.
struct Pairs {
  std::vector<double> a, b;
  long max_rss_a = 0;
  void Add(const Timing& ta, const Timing& tb) {
    a.push_back(ta.wall);
    b.push_back(tb.wall);
    max_rss_a = std::max(max_rss_a, ta.max_rss_kib);
  }
};

// Ends the benchmark with a line on standard error.
[[noreturn]] void Die(const std::string& what);

void WriteFile(const fs::path& p, const std::string& bytes);

// Runs argv in dir, standard input from `input` (a file, /dev/null by
// default), standard output and error to /dev/null, with extra environment.
Timing Run(const std::vector<std::string>& args, const fs::path& dir,
           const std::vector<std::string>& env = {}, const std::string& input = "/dev/null",
           bool must_succeed = true);

// Runs argv in dir with standard output and error on a new pseudo-terminal of
// 80x25 that it leads, standard input from `input`: the time until its last
// copy of the terminal is closed, what it writes read as it comes (and kept
// in `shown` when given).
Timing RunOnTerminal(const std::vector<std::string>& args, const fs::path& dir,
                     const std::vector<std::string>& env, const std::string& input,
                     std::string* shown = nullptr);

// One line of figures: the medians of both sides and of their per-pair
// ratios, with min and max, and the first side's peak memory.
void Report(const char* job, const Pairs& p, const char* against);

// Both sides run alternately, `runs` times, after one run of each to warm.
Pairs Alternate(int runs, const std::function<Timing()>& a, const std::function<Timing()>& b);

}  // namespace bench
