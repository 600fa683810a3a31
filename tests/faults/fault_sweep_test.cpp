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

// The run without faults and the counting run, which must end alike.
void CountPoints(sweep::Sweep& s, sweep::Counted& counted) {
  s.MakeReference();
  counted = s.Count();
  ASSERT_EQ(counted.status, 0) << "the counting run failed:\n" << counted.output;
  ASSERT_EQ(sweep::Differences(s.Reference(), counted.result), "")
      << "the counting run, under strace, ended otherwise than a plain run";
  ASSERT_FALSE(counted.points.empty());
}

// Tries the points with one fault; every point that ends wrongly is a
// failure of its own.
void TryPoints(sweep::Sweep& s, const std::string& label, Fault fault,
               const std::vector<sweep::Point>& points,
               std::chrono::steady_clock::time_point began) {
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
  // The record of the installation only ever proves a step; a run that
  // could not keep it ends as well without it.
  setup.ignored = {".VOSKAR.INS"};
  sweep::Sweep s(setup, scratch.Path());
  auto began = std::chrono::steady_clock::now();
  sweep::Counted counted;
  CountPoints(s, counted);
  if (HasFatalFailure()) return;
  TryPoints(s, setup.label, fault, sweep::Sample(counted.points, Step(), static_cast<int>(fault)),
            began);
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
// kind of check), every VOSKAR_DOS_SWEEP_STEP-th of them for each fault. One
// counting serves the three faults: a run with DOSBox costs seconds.
TEST(DosBoxSweep, SampledPointsEndInAStateTheNextStartMends) {
  if (std::string why = sweep::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  SKIP_WITHOUT_DOS();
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
  setup.ignored = {"CALLS.LOG", ".VOSKAR.INS"};
  sweep::Sweep s(setup, scratch.Path());
  auto began = std::chrono::steady_clock::now();
  sweep::Counted counted;
  CountPoints(s, counted);
  if (HasFatalFailure()) return;
  const std::string doom = (scratch / "doom").string() + "/";
  std::vector<sweep::Point> in_doom;
  for (const sweep::Point& p : counted.points)
    if (p.command != 0 && p.seen.find(doom) != std::string::npos &&
        p.seen.find("CALLS.LOG") == std::string::npos)
      in_doom.push_back(p);
  ASSERT_FALSE(in_doom.empty());
  for (Fault fault : sweep::kFaults) {
    TryPoints(
        s, setup.label, fault,
        sweep::Sample(in_doom, sweep::SweepStep(VOSKAR_DOS_SWEEP_STEP), static_cast<int>(fault)),
        began);
    began = std::chrono::steady_clock::now();
  }
}

}  // namespace
