// Nothing is recorded as done before it is on the disk: every file a step
// made or changed, and then the DOOM directory, are synced before the run
// record's line that calls the step proven. Seen in the order of voskar's
// own system calls, as strace logs them.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "safety_fixture.h"

using namespace safetytest;

namespace {

class Durable : public Safety {
 protected:
  void SetUp() override {
    Safety::SetUp();
    if (IsSkipped()) return;
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  }
  // Presses the key in d with voskar's own calls (not its commands') logged.
  std::string TracedRun(const ScratchDir& d, const char* key) {
    fs::path log = notes_ / "trace.log";
    Program traced = TracedVoskar(
        d, {"-o", log.string(), "-y", "-s", "4096", "-e", "trace=write,pwrite64,fsync,fdatasync"});
    TmuxSession t(traced);
    t.WaitForText("4) Quit");
    t.Type(key);
    EXPECT_EQ(t.WaitForExit(60s).ExitStatus(), 0);
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // For each step, the files it makes or changes and the directory were
  // synced after the record told that it started and before it told that
  // it was proven.
  static void ExpectSyncedBeforeProven(const std::string& trace, const fs::path& dir,
                                       const std::vector<conversion::Step>& steps,
                                       std::size_t run) {
    static const std::regex call(R"(^(\w+)\(\d+<([^>]*)>(?:, \"((?:[^\"\\]|\\.)*)\")?)");
    const std::string home = fs::canonical(dir).string();
    std::set<std::string> synced;
    std::set<std::string> proven;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;
      const std::string name = m[1], path = m[2], text = m[3];
      if (name == "fsync" || name == "fdatasync") {
        synced.insert(path);
        continue;
      }
      if (path.find("VOSKAR.RUN") == std::string::npos) continue;
      for (const conversion::Step& step : steps) {
        if (text.find("STARTED " + step.line + "\\r\\n") != std::string::npos) synced.clear();
        if (text.find("PROVEN " + step.line + "\\r\\n") == std::string::npos) continue;
        SCOPED_TRACE(step.line);
        proven.insert(step.line);
        for (const std::string* file : {&step.makes, &step.changes})
          if (!file->empty()) {
            EXPECT_TRUE(synced.count(home + "/" + *file)) << *file;
          }
        EXPECT_TRUE(synced.count(home)) << "the directory";
      }
    }
    // Every step that ran was seen proven.
    EXPECT_EQ(proven.size(), run);
  }
};

TEST_F(Durable, EveryStepIsOnTheDiskBeforeTheRecordCallsItProven) {
  ScratchDir d;
  MakeDemo(d);
  for (const char* key : {"2", "3"}) {
    SCOPED_TRACE(key);
    std::string trace = TracedRun(d, key);
    ASSERT_FALSE(trace.empty());
    // The un-installation has no second DOOM.EXE to delete.
    std::vector<conversion::Step> steps =
        *key == '2' ? conversion::InstallSteps(1) : conversion::UninstallSteps(1);
    ExpectSyncedBeforeProven(trace, d.Path(), steps, steps.size() - (*key == '2' ? 0 : 1));
  }
}

}  // namespace
