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

// The free clusters are divided by 32 and rounded, a half going to the even number, and only then
// multiplied by 32 clusters' worth of kilobytes. With 1296 clusters of 4 sectors of 512 bytes,
// 40.5 becomes 40, and 40 * 4 * 512 / 32 gives 2560. The last case comes to 2097152 kilobytes,
// which is 2^31 bytes, one more than a signed 32-bit byte count can hold.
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

// gtest builds a new fixture for each test, so dir_ is set up before the body runs. The helpers
// and the tests use bare file names, which are resolved against the current directory.
class InDirectory : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a probe opens it. An existing file is truncated first.
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // An executable of `size` bytes with the given words at 1-based positions.
  static void Executable(const std::string& name, std::size_t size,
                         const std::vector<std::pair<std::size_t, std::string>>& words) {
    // The rest of the file stays zero. A word that does not fit whole is left out, not cut: with
    // size A + 4 the eight letters of "floating" would end at A + 7, so that file holds zeros
    // only.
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
// Large enough for the words at A, B and C to fit whole; otherwise Executable would drop them
// silently and a case would test something else than its name says.
constexpr std::size_t Full = 700000;

}  // namespace

// A must hold "floating" in exactly this case, and just one of B and C must match: B gives 2, C
// gives 1, both or neither give 0. The longer text at C in one case shows that what follows
// "Floating" does not matter.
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

// The releases as their executables are, stated here by hand rather than read
// from doom_versions.h, which every other test and program reads: a number
// moved there would move with them and pass.
TEST(DoomReleases, TheTableHoldsTheProbesAndTheAnchorOfTheReleasedExecutables) {
  EXPECT_EQ(doom::kCommonProbe.position, 150426);
  EXPECT_EQ(doom::kCommonProbe.word, "floating");
  EXPECT_EQ(doom::kFloatingText, "Floating-point support not loaded");
  struct Row {
    std::int16_t version;
    const char* name;
    std::int64_t probe;
    std::int64_t patchable_first, patchable_last, texts_first, texts_last;
    std::int64_t anchor;
    const char* anchor_text;
  } const rows[] = {
      {1, "1.2", 471325, 520001, 560000, 430001, 470000, 471325,
       "Floating-point support not loaded"},
      {2, "1.666", 686605, 560001, 610000, 480001, 520000, 0, ""},
  };
  ASSERT_EQ(doom::kDoomReleases.size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const doom::Release* r = doom::FindRelease(row.version);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, row.name);
    EXPECT_EQ(r->probe.position, row.probe);
    EXPECT_EQ(r->probe.word, "Floating");
    EXPECT_EQ(r->patchable_first, row.patchable_first);
    EXPECT_EQ(r->patchable_last, row.patchable_last);
    EXPECT_EQ(r->texts_first, row.texts_first);
    EXPECT_EQ(r->texts_last, row.texts_last);
    EXPECT_EQ(r->anchor.position, row.anchor);
    EXPECT_EQ(r->anchor.text, row.anchor_text);
  }
  // The loader writes into DOOM 1.2 alone, after its text at 471325.
  EXPECT_EQ(doom::kLoaderRelease.version, 1);
  EXPECT_EQ(doom::AnchorPosition, 471325);
  EXPECT_EQ(doom::AnchorText, "Floating-point support not loaded");
}

// Executables made by hand at those positions are told apart as the releases
// they imitate, and a word one byte off is no release.
TEST_F(InDirectory, ExecutablesMadeByHandAreToldApart) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> words;
    std::int16_t version;
  } const cases[] = {
      {"DOOM 1.2", {{150426, "floating"}, {471325, "Floating-point support not loaded"}}, 1},
      {"DOOM 1.666", {{150426, "floating"}, {686605, "Floating"}}, 2},
      {"common probe a byte late", {{150427, "floating"}, {686605, "Floating"}}, 0},
      {"1.666's probe a byte late", {{150426, "floating"}, {686606, "Floating"}}, 0},
      {"1.2's probe a byte late", {{150426, "floating"}, {471326, "Floating"}}, 0},
  };
  for (const Case& c : cases) {
    Executable("DOOM.EXE", Full, c.words);
    EXPECT_EQ(voskar::GetDoomVersion(), c.version) << c.what;
  }
}

// The two files answer differently, 2 and 1, so the result tells which of them was read.
TEST_F(InDirectory, VersionProbesPreferDoomExeAndNeverWrite) {
  Executable("doom.exe", Full, {{A, "floating"}, {B, "Floating"}});
  Executable("DOOMEXE.EXE", Full, {{A, "floating"}, {C, "Floating"}});
  EXPECT_EQ(voskar::GetDoomVersion(), 2);
  fs::remove("doom.exe");
  // Read-only, so that a probe which needs write access would fail here for an ordinary user; the
  // time and size are compared as well.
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
  // KQ-11.DEH is there and would match this as a pattern, so false means that the star is taken
  // literally.
  EXPECT_EQ(voskar::FileExists("KQ-*.DEH"), dos::kFalse);
  EXPECT_EQ(voskar::FileExists("KQ-1.WAD"), dos::kFalse);  // a directory is no file
  EXPECT_EQ(voskar::FileExists("KQ-12.GIF"), dos::kFalse);
}

TEST_F(InDirectory, FileTableSetsBothFlagsIndependently) {
  // These ten files decide CanInstall and the eight of kMade decide CanUninstall; together they
  // are the table's 18 entries, 0 to 17.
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
  // One missing file is enough to clear its flag. It also shows that each call works the flags and
  // Present out afresh, as both were -1 before.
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

// The run record's version: digits of any width, of a release this build
// knows or of none identified; anything else makes the record unreadable.
TEST_F(InDirectory, TheRunRecordTakesTheVersionsOfTheKnownReleasesAlone) {
  struct Case {
    std::string version;
    bool readable;
    std::int16_t read_as;
  };
  // A version no release has, of more digits than the known ones.
  std::int16_t unknown = 10;
  for (const doom::Release& release : doom::kDoomReleases)
    while (unknown <= release.version) unknown = static_cast<std::int16_t>(unknown * 10);
  std::vector<Case> cases = {
      {"0", true, 0},      {"00002", true, 2},       {std::to_string(unknown), false, 0},
      {"32768", false, 0}, {"4294967297", false, 0}, {"", false, 0},
      {"1x", false, 0},    {"-1", false, 0},         {"+1", false, 0},
      {"1 ", false, 0},
  };
  for (const doom::Release& release : doom::kDoomReleases)
    cases.push_back({std::to_string(release.version), true, release.version});
  for (const Case& c : cases) {
    SCOPED_TRACE("VERSION \"" + c.version + "\"");
    Write(voskar::kRunRecord, std::string("INSTALL\r\nVERSION ") + c.version + "\r\n");
    voskar::ReadRunRecord();
    EXPECT_EQ(voskar::g_record_unreadable, !c.readable);
    EXPECT_EQ(voskar::g_unfinished, c.readable ? voskar::kUnfinishedInstall : 0);
    if (c.readable) {
      EXPECT_EQ(voskar::g_journal.version, c.read_as);
    }
  }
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
