// The crash and fault sweep (fault_sweep.h) of the installation, from an
// untouched demo directory of each DOOM version, and of the un-installation,
// from an installed one: with the stand-in tools whole or as a fixed sample
// (every point of voskar itself and every k-th point of its commands), and
// with DOS tools in DOSBox, one DOSBox per command, as a sample.

#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
