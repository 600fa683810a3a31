// The installer's routines in-process: free-space arithmetic, the version
// probes, the file test and the file requirement table.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doom_versions.h"
#include "scratch_dir.h"
#include "voskar.h"

namespace fs = std::filesystem;
using voskar::FreeSpaceKOf;

TEST(FreeSpaceK, RoundsClustersToMultiplesOf32HalvesToEven) {
  struct Case {
    std::uint16_t spc, free, bps;
    std::int32_t kilobytes;
  } const cases[] = {
      {4, 1296, 512, 2560},                    // 40.5 -> 40
      {4, 1297, 512, 2624},                    // 40.53 -> 41
      {1, 16, 512, 0},                         // 0.5 -> 0
      {1, 48, 512, 32},                        // 1.5 -> 2
      {1, 80, 512, 32},                        // 2.5 -> 2
      {1, 17, 512, 16},                        // 0.53 -> 1
      {64, 40000, 512, 1250 * 64 * 512 / 32},  // above 32767 clusters counts as positive
      {64, 65535, 512, 2048 * 64 * 512 / 32},
  };
  for (const Case& c : cases) {
    dos::DiskSpace s{c.spc, c.free, c.bps, 65535};
    EXPECT_EQ(FreeSpaceKOf(s), c.kilobytes) << c.spc << " " << c.free << " " << c.bps;
  }
}

namespace {

class InDirectory : public ::testing::Test {
 protected:
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // An executable of `size` bytes with the given words at 1-based positions.
  static void Executable(const std::string& name, std::size_t size,
                         const std::vector<std::pair<std::size_t, std::string>>& words) {
    std::string b(size, '\0');
    for (const auto& [pos, w] : words)
      if (pos - 1 + w.size() <= size) b.replace(pos - 1, w.size(), w);
    Write(name, b);
  }
  testsupport::ScratchCurrentDir dir_;
};

// The common probe, and the probes of DOOM 1.666 and DOOM 1.2.
constexpr auto A = static_cast<std::size_t>(doom::kCommonProbe.position);
constexpr auto B = static_cast<std::size_t>(doom::kDoomReleases[1].probe.position);
constexpr auto C = static_cast<std::size_t>(doom::kDoomReleases[0].probe.position);
constexpr std::size_t Full = 700000;

}  // namespace

TEST_F(InDirectory, VersionProbesFollowTheDecisionTable) {
  struct Case {
    const char* what;
    std::size_t size;
    std::vector<std::pair<std::size_t, std::string>> words;
    std::int16_t version;
  } const cases[] = {
      {"no probe A", Full, {{B, "Floating"}, {C, "Floating"}}, 0},
      {"A in other case", Full, {{A, "Floating"}, {C, "Floating"}}, 0},
      {"A and B", Full, {{A, "floating"}, {B, "Floating"}}, 2},
      {"A and C", Full, {{A, "floating"}, {C, "Floating-point support not loaded"}}, 1},
      {"A, B and C", Full, {{A, "floating"}, {B, "Floating"}, {C, "Floating"}}, 0},
      {"A only", Full, {{A, "floating"}}, 0},
      {"too short for A", A + 4, {{A, "floating"}}, 0},
      {"ends before B, holds A and C", C + 40, {{A, "floating"}, {C, "Floating"}}, 1},
      {"empty", 0, {}, 0},
  };
  for (const Case& c : cases) {
    Executable("DOOM.EXE", c.size, c.words);
    EXPECT_EQ(voskar::GetDoomVersion(), c.version) << c.what;
  }
}

TEST_F(InDirectory, VersionProbesPreferDoomExeAndNeverWrite) {
  Executable("doom.exe", Full, {{A, "floating"}, {B, "Floating"}});
  Executable("DOOMEXE.EXE", Full, {{A, "floating"}, {C, "Floating"}});
  EXPECT_EQ(voskar::GetDoomVersion(), 2);
  fs::remove("doom.exe");
  chmod("DOOMEXE.EXE", 0444);
  auto before = fs::last_write_time("DOOMEXE.EXE");
  EXPECT_EQ(voskar::GetDoomVersion(), 1);
  EXPECT_EQ(fs::last_write_time("DOOMEXE.EXE"), before);
  EXPECT_EQ(fs::file_size("DOOMEXE.EXE"), Full);
}

TEST_F(InDirectory, FileExistsIgnoresCaseAndTrailingBlanksButNotPatterns) {
  Write("kq-11.deh", "x");
  fs::create_directory("KQ-1.WAD");
  EXPECT_EQ(voskar::FileExists("KQ-11.DEH"), dos::kTrue);
  EXPECT_EQ(voskar::FileExists("kq-11.deh   "), dos::kTrue);
  EXPECT_EQ(voskar::FileExists("KQ-*.DEH"), dos::kFalse);
  EXPECT_EQ(voskar::FileExists("KQ-1.WAD"), dos::kFalse);  // a directory is no file
  EXPECT_EQ(voskar::FileExists("KQ-12.GIF"), dos::kFalse);
}

TEST_F(InDirectory, FileTableSetsBothFlagsIndependently) {
  const char* const kComes[] = {"KQ-0.WAD", "KQ-2.WAD", "KQ-3.WAD", "KQ-4.DEH", "KQ-5.GIF",
                                "KQ-6.GIF", "KQ-7.GIF", "KQ-8.GIF", "KQ-9.GIF", "KQ-10.GIF"};
  const char* const kMade[] = {"KQ-1.WAD",  "KQ-11.DEH", "KQ-12.GIF", "KQ-13.GIF",
                               "KQ-14.GIF", "KQ-15.GIF", "KQ-16.GIF", "KQ-17.GIF"};
  voskar::CheckFileTable();
  EXPECT_EQ(voskar::CanInstall, 0);
  EXPECT_EQ(voskar::CanUninstall, 0);
  for (const char* n : kComes) Write(n, "x");
  voskar::CheckFileTable();
  EXPECT_EQ(voskar::CanInstall, -1);
  EXPECT_EQ(voskar::CanUninstall, 0);
  for (const char* n : kMade) Write(n, "x");
  voskar::CheckFileTable();
  EXPECT_EQ(voskar::CanInstall, -1);
  EXPECT_EQ(voskar::CanUninstall, -1);
  fs::remove("KQ-0.WAD");
  voskar::CheckFileTable();
  EXPECT_EQ(voskar::CanInstall, 0);
  EXPECT_EQ(voskar::CanUninstall, -1);
  EXPECT_EQ(voskar::FileTable[0].Present, 0);
  EXPECT_EQ(voskar::FileTable[17].Present, -1);
  EXPECT_EQ(voskar::FileTable[10].Name, "KQ-10.GIF   ");
  // The last progress line stays on row 2; the cursor is below it.
  EXPECT_EQ(dos::Screen().RowText(2).substr(0, 22), "checking KQ-17.GIF    ");
  EXPECT_EQ(dos::Screen().CursorRow(), 3);
  EXPECT_EQ(dos::Screen().CursorCol(), 1);
}

// Where the DOOM files were looked for, in one row of at most 79 columns: a
// directory that does not fit keeps its end, cut at a separator where one is
// left, after "...".
TEST(LookedIn, NamesTheDirectoryAndCutsALongOneToOneRow) {
  const std::string tail = " for DOOM.WAD and DOOM.EXE or DOOMEXE.EXE.";
  struct Case {
    const char* what;
    std::string directory;
    std::string shown;
  } const cases[] = {
      {"short", "/home/me/doom", "/home/me/doom"},
      {"just fits (27)", "/home/someone/games/doom1.2", "/home/someone/games/doom1.2"},
      {"one over: cut at a separator", "/home/someone/games/doom1.2x",
       ".../someone/games/doom1.2x"},
      {"long", "/srv/" + std::string(60, 'a') + "/games/id/doom", ".../games/id/doom"},
      {"Windows", "C:\\Users\\Someone Else\\Games\\DOOM", "...\\Someone Else\\Games\\DOOM"},
      {"a last name too long for the row", "/x/" + std::string(40, 'b'),
       "..." + std::string(24, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = voskar::LookedIn(c.directory);
    EXPECT_EQ(line, "Looked in " + c.shown + tail);
    EXPECT_LE(line.size(), 79u);
  }
}
