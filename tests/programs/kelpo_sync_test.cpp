// kelpo makes what it wrote into DOOM.EXE last through a power cut before it
// ends with status 0: the installer takes that status as the table applied.
// Traced with strace, the sync of DOOM.EXE (msync of the mapping that short
// records go through, then fsync) follows its last write; a sync that fails
// ends the run with status 1.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "faults_support.h"
#include "run.h"

namespace {

using ptytest::ScratchDir;

// The tables: a lone record (written through the descriptor), scattered
// short ones (through a mapping), one past the end (the file grows).
struct SyncCase {
  const char* label;
  std::vector<faults::Rec> records;
  bool mapped;  // whether short records go through a mapping
};

const SyncCase kCases[] = {
    {"one_record", {{100, "abc"}}, false},
    {"scattered_short_records", {{100, "abc"}, {5000, "de"}, {300, "f"}}, true},
    {"past_the_end", {{100, std::string(20000, 'z')}, {900000, "end"}}, false},
};

constexpr char kCalls[] = "pwrite64,pwritev,write,msync,fsync,fdatasync,fallocate";

bool StraceWorks() {
  return ::access("/usr/bin/strace", X_OK) == 0 &&
         std::system("/usr/bin/strace -q -o /dev/null /bin/true >/dev/null 2>&1") == 0;
}

// kelpo KQ.STR under strace in d, with `inject` (an strace inject= value) when given.
testsupport::RunResult Traced(const ScratchDir& d, const std::string& inject = "") {
  testsupport::Process p;
  p.argv = {"/usr/bin/strace",
            "-f",
            "-qq",
            "-y",
            "-o",
            (d.Path() / "trace").string(),
            "-e",
            std::string("trace=") + kCalls};
  if (!inject.empty()) p.argv.insert(p.argv.end(), {"-e", "inject=" + inject});
  p.argv.insert(p.argv.end(), {faults::kKelpo, "kq.str"});
  p.dir = d.Path();
  p.set_env = {{"TERM", "dumb"}};
  // Under the sanitizers no leak check, which cannot work under ptrace.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    p.set_env.emplace_back("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
  return testsupport::RunProcess(p);
}

// The calls traced on `file`, and every msync (which names no file), in order.
std::vector<std::string> CallsOn(const ScratchDir& d, const std::string& file) {
  std::ifstream in(d.Path() / "trace");
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    std::size_t start = line.find_first_not_of("0123456789 "), open = line.find('(');
    if (open == std::string::npos || start > open) continue;
    std::string call = line.substr(start, open - start);
    if (call == "msync" || line.find(file) != std::string::npos) calls.push_back(call);
  }
  return calls;
}

void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.label;
}

class KelpoSyncTest : public ::testing::TestWithParam<SyncCase> {
 protected:
  void SetUp() override {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (not installed, or no ptrace)";
    d_.Write("DOOM.EXE", faults::Doom12Exe());
    d_.Write("KQ.STR", faults::Table(GetParam().records));
  }
  ScratchDir d_;
};

TEST_P(KelpoSyncTest, DoomExeSyncedAfterItsLastWrite) {
  testsupport::RunResult got = Traced(d_);
  ASSERT_EQ(got.status, 0) << got.out << got.err;
  std::vector<std::string> calls = CallsOn(d_, "/DOOM.EXE>");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "fsync") << ::testing::PrintToString(calls);
  bool msynced = false;
  for (const std::string& c : calls) msynced = msynced || c == "msync";
  EXPECT_EQ(msynced, GetParam().mapped) << ::testing::PrintToString(calls);
}

TEST_P(KelpoSyncTest, AFailedSyncIsAFailedRun) {
  const char* syncs[] = {"fsync", "msync"};
  for (const char* call : syncs) {
    if (std::string(call) == "msync" && !GetParam().mapped) continue;
    SCOPED_TRACE(call);
    d_.Write("DOOM.EXE", faults::Doom12Exe());
    testsupport::RunResult got = Traced(d_, std::string(call) + ":error=EIO");
    EXPECT_EQ(got.status, 1) << got.out << got.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpoSyncTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
