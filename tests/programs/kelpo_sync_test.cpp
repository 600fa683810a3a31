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

// Large records one after another go out gathered, a window of the table a
// pwritev: a failure of any of them (the disk full, an I/O error) ends the
// run with status 1, and a kill at any of them leaves every byte of DOOM.EXE
// either as it was or as its record has it.
TEST(KelpoGatheredWrites, AFailedOrKilledWriteAtAnyWindow) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (not installed, or no ptrace)";
  ScratchDir d;
  const std::string before = faults::Doom12Exe();
  std::vector<faults::Rec> records;
  std::string after = before;
  for (int i = 0; i < 80; ++i) {
    std::string data(30000, static_cast<char>('A' + i % 26));
    std::int64_t at = 1000 + static_cast<std::int64_t>(i) * 30000;
    records.push_back({at, data});
    if (after.size() < static_cast<std::size_t>(at - 1) + data.size())
      after.resize(static_cast<std::size_t>(at - 1) + data.size(), '\0');
    after.replace(static_cast<std::size_t>(at - 1), data.size(), data);
  }
  d.Write("KQ.STR", faults::Table(records));
  d.Write("DOOM.EXE", before);
  testsupport::RunResult clean = Traced(d);
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  ASSERT_EQ(d.Read("DOOM.EXE"), after);
  int windows = 0;
  for (const std::string& c : CallsOn(d, "/DOOM.EXE>")) windows += c == "pwritev";
  ASSERT_GE(windows, 3) << "the table spans several windows";
  for (int n = 1; n <= windows; ++n) {
    SCOPED_TRACE("pwritev " + std::to_string(n));
    for (const char* fault : {"error=ENOSPC", "error=EIO"}) {
      d.Write("DOOM.EXE", before);
      testsupport::RunResult got =
          Traced(d, std::string("pwritev:") + fault + ":when=" + std::to_string(n));
      EXPECT_EQ(got.status, 1) << fault << got.out << got.err;
    }
    d.Write("DOOM.EXE", before);
    Traced(d, "pwritev:signal=SIGKILL:when=" + std::to_string(n));
    std::string left = d.Read("DOOM.EXE");
    ASSERT_LE(left.size(), after.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < left.size() && bad == 0; ++i) {
      char old = i < before.size() ? before[i] : '\0';
      if (left[i] != old && left[i] != after[i]) bad = i + 1;
    }
    EXPECT_EQ(bad, 0u) << "byte " << bad << " is neither the old one nor its record's";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpoSyncTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
