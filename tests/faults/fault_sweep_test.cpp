// The crash and fault sweep (fault_sweep.h) of the installation, from an
// untouched demo directory of each DOOM version, and of the un-installation,
// from an installed one: with the stand-in tools whole or as a fixed sample
// (every k-th point, of voskar itself and of its commands alike), and
// with DOS tools in DOSBox, one DOSBox per command, as a sample.

#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "dosbox_support.h"
#include "run.h"
#include "scratch_dir.h"
#include "staged.h"

namespace {

namespace fs = std::filesystem;
using sweep::Fault;
using testsupport::ScratchDir;

struct Scenario {
  const char* label;
  const char* doom;  // mkdemo's --doom
  bool uninstall;
};

// For the names of the cases.
void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.label;
}

const Scenario kScenarios[] = {
    {"install_1_2", "1.2", false},
    {"install_1_666", "1.666", false},
    {"uninstall_1_2", "1.2", true},
    {"uninstall_1_666", "1.666", true},
};

// Every point, or every VOSKAR_SWEEP_STEP-th (VOSKAR_SWEEP=all: every one).
int Step() {
  return sweep::SweepStep(VOSKAR_SWEEP_STEP);
}

// Sweeps the points of one setup with one fault; every point that ends
// wrongly is a failure of its own.
void SweepAll(sweep::Sweep& s, const std::string& label, Fault fault, int offset) {
  auto began = std::chrono::steady_clock::now();
  s.MakeReference();
  sweep::Counted counted = s.Count();
  ASSERT_EQ(counted.status, 0) << "the counting run failed:\n" << counted.output;
  ASSERT_EQ(sweep::Differences(s.Reference(), counted.result), "")
      << "the counting run, under strace, ended otherwise than a plain run";
  ASSERT_FALSE(counted.points.empty());
  std::vector<sweep::Point> points = sweep::Sample(counted.points, Step(), offset);
  int found = 0, missed = 0;
  for (const sweep::Point& point : points) {
    bool was_missed = false;
    std::string wrong = s.Try(point, fault, was_missed);
    if (wrong.empty()) continue;
    ++(was_missed ? missed : found);
    ADD_FAILURE() << label << ", " << sweep::FaultName(fault) << " at " << s.Describe(point)
                  << (point.shared.empty() ? "" : " [the fault also reaches" + point.shared + "]")
                  << ":\n"
                  << wrong;
  }
  sweep::Summarise(label, fault, static_cast<int>(points.size()), found, missed,
                   std::chrono::steady_clock::now() - began);
}

class StandinSweep : public testing::TestWithParam<std::tuple<Scenario, Fault>> {};

TEST_P(StandinSweep, EveryPointEndsInAStateTheNextStartMends) {
  if (std::string why = sweep::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  const auto& [scenario, fault] = GetParam();
  ScratchDir scratch;
  fs::path untouched = scratch / "untouched";
  testsupport::RunResult made =
      testsupport::Run("mkdemo", {untouched.string(), "--doom", scenario.doom}, scratch.Path());
  ASSERT_EQ(made.status, 0) << made.err;

  fs::path start = untouched;
  if (scenario.uninstall) {
    // The installed directory: an uninterrupted installation of the untouched one.
    sweep::Setup installing;
    installing.start = untouched;
    installing.key = "2";
    sweep::Sweep install(installing, scratch.Path());
    install.MakeReference();
    start = scratch / "installed";
    sweep::CopyDirectory(scratch / "doom", start);
  }
  sweep::Setup setup;
  setup.label = std::string(scenario.uninstall ? "un-installation" : "installation") + " of DOOM " +
                scenario.doom + " with the stand-ins";
  setup.start = start;
  setup.key = scenario.uninstall ? "3" : "2";
  setup.undo = !scenario.uninstall;
  sweep::Sweep s(setup, scratch.Path());
  SweepAll(s, setup.label, fault, static_cast<int>(fault));
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Scenario, Fault>>& info) {
  return std::string(std::get<0>(info.param).label) + "_" +
         sweep::FaultName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Points, StandinSweep,
                         testing::Combine(testing::ValuesIn(kScenarios),
                                          testing::ValuesIn(sweep::kFaults)),
                         CaseName);

// The sample with DOS tools: the DOS stand-ins of tests/dosbox, each command
// on a DOSBox of its own; the points are the calls that change the files of
// the DOOM directory (DOSBox's own files are left to the stand-in sweep's
// kind of check), every VOSKAR_DOS_SWEEP_STEP-th of them.
class DosBoxSweep : public testing::TestWithParam<Fault> {};

TEST_P(DosBoxSweep, SampledPointsEndInAStateTheNextStartMends) {
  if (std::string why = sweep::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  SKIP_WITHOUT_DOS();
  const Fault fault = GetParam();
  ScratchDir scratch, home;
  fs::path start = scratch / "untouched";
  fs::create_directory(start);
  dosboxtest::MakeDoomDirectory(start);
  sweep::Setup setup;
  setup.label = "installation of DOOM 1.2 with DOS tools in DOSBox";
  setup.start = start;
  setup.key = "2";
  setup.undo = true;
  setup.lone_dosbox = true;
  setup.env = {{"PATH", dosboxtest::PathWithInstalled()},
               {"HOME", home.Path().string()},
               {"VOSKAR_DOS_WINDOW", "never"}};
  // The DOS stand-ins' own record of their calls grows with every run.
  setup.ignored = {"CALLS.LOG"};
  sweep::Sweep s(setup, scratch.Path());
  auto began = std::chrono::steady_clock::now();
  s.MakeReference();
  sweep::Counted counted = s.Count();
  ASSERT_EQ(counted.status, 0) << "the counting run failed:\n" << counted.output;
  ASSERT_EQ(sweep::Differences(s.Reference(), counted.result), "");
  const std::string doom = (scratch / "doom").string() + "/";
  std::vector<sweep::Point> in_doom;
  for (const sweep::Point& p : counted.points)
    if (p.command != 0 && p.seen.find(doom) != std::string::npos &&
        p.seen.find("CALLS.LOG") == std::string::npos)
      in_doom.push_back(p);
  std::vector<sweep::Point> points;
  const int every = sweep::SweepStep(VOSKAR_DOS_SWEEP_STEP);
  for (std::size_t i = 0; i < in_doom.size(); ++i)
    if (every <= 1 || static_cast<int>(i) % every == static_cast<int>(fault) % every)
      points.push_back(in_doom[i]);
  std::printf("%zu points in all, %zu in the DOOM directory, %zu tried\n", counted.points.size(),
              in_doom.size(), points.size());
  for (const sweep::Point& p : in_doom) std::printf("  %s\n", s.Describe(p).c_str());
  int found = 0, missed = 0;
  for (const sweep::Point& point : points) {
    bool was_missed = false;
    std::string wrong = s.Try(point, fault, was_missed);
    if (wrong.empty()) continue;
    ++(was_missed ? missed : found);
    ADD_FAILURE() << setup.label << ", " << sweep::FaultName(fault) << " at " << s.Describe(point)
                  << ":\n"
                  << wrong;
  }
  sweep::Summarise(setup.label, fault, static_cast<int>(points.size()), found, missed,
                   std::chrono::steady_clock::now() - began);
}

std::string FaultCaseName(const testing::TestParamInfo<Fault>& param) {
  return sweep::FaultName(param.param);
}

INSTANTIATE_TEST_SUITE_P(Points, DosBoxSweep, testing::ValuesIn(sweep::kFaults), FaultCaseName);

}  // namespace
