// The tool commands of an installation and an un-installation, run in a demo
// directory in the installer's order and with its conditions: DOOM.EXE and
// DOOM.WAD change, and come back byte for byte, with the backups left behind.

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "standins_support.h"

namespace standins_test {
namespace {

struct Release {
  const char* version;
  const char* patch;  // the conversion's DeHackEd patch
  bool strings;       // the string tables are loaded (DOOM 1.2 only)
  std::size_t first;  // the patchable region, 1-based
  std::size_t last;
};

struct GraphicsRow {
  const char* lump;
  const char* backup;
  const char* replacement;
};

constexpr GraphicsRow kGraphics[] = {
    {"ceil4_2", "kq-12.gif", "kq-5.gif"}, {"sflr6_4", "kq-13.gif", "kq-6.gif"},
    {"sflr7_1", "kq-14.gif", "kq-7.gif"}, {"sflr7_4", "kq-15.gif", "kq-8.gif"},
    {"gate1", "kq-16.gif", "kq-9.gif"},   {"floor1_1", "kq-17.gif", "kq-10.gif"},
};

std::string UpperName(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

void PrintTo(const Release& r, std::ostream* os) {
  *os << "DOOM " << r.version;
}

class InstallRoundTrip : public testing::TestWithParam<Release> {
 protected:
  void SetUp() override {
    dir_ = scratch_.path() / "doom";
    MakeDemo(dir_, GetParam().version);
  }

  bool Has(const std::string& dos_name) { return !FindDosFile(dir_, dos_name).empty(); }

  // One command; a stand-in must succeed and say so in one line.
  void Command(const std::string& program, const std::vector<std::string>& args) {
    SCOPED_TRACE(CommandText(program, args));
    RunResult r = RunInstalled(program, args, dir_);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    if (program != "kelpo") {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    }
  }

  // The interpreter's "ren", for which no tool is started.
  void Rename(const std::string& from, const std::string& to) {
    fs::path source = FindDosFile(dir_, from);
    ASSERT_FALSE(source.empty()) << from;
    ASSERT_TRUE(FindDosFile(dir_, to).empty()) << to;
    fs::rename(source, dir_ / to);
  }

  void Install() {
    if (!Has("KQ-11.DEH")) Command("dehacked", {"-save", "KQ-11.DEH"});
    Command("dehacked", {"-load", GetParam().patch});
    if (GetParam().strings) Command("kelpo", {"kq-18.str"});
    if (!Has("KQ-1.WAD")) Command("dmadds", {"KQ-0.wad", "kq-1.wad"});
    for (const GraphicsRow& row : kGraphics)
      if (!Has(UpperName(row.backup))) Command("dmgraph", {row.lump, "-e", row.backup});
    for (const GraphicsRow& row : kGraphics) Command("dmgraph", {row.lump, "-s", row.replacement});
    Rename("DOOM.EXE", "DOOMEXE.EXE");
  }

  void Uninstall() {
    Rename("DOOMEXE.EXE", "DOOM.EXE");
    Command("dehacked", {"-load", "KQ-11.DEH"});
    if (GetParam().strings) Command("kelpo", {"kq-20.str"});
    for (const GraphicsRow& row : kGraphics) Command("dmgraph", {row.lump, "-s", row.backup});
  }

  ScratchDir scratch_;
  fs::path dir_;
};

TEST_P(InstallRoundTrip, ChangesDoomAndPutsItBackFromTheBackups) {
  const Release& release = GetParam();
  Snapshot original = TakeSnapshot(dir_);
  const std::string exe = original["DOOM.EXE"];
  const WadContents iwad = ReadWad(original["DOOM.WAD"]);

  Install();
  ASSERT_FALSE(HasFailure());
  Snapshot installed = TakeSnapshot(dir_);
  EXPECT_EQ(DescribeChanges(original, installed),
            "removed DOOM.EXE\nchanged DOOM.WAD\n"
            "added DOOMEXE.EXE\nadded KQ-1.WAD\nadded KQ-11.DEH\nadded KQ-12.GIF\n"
            "added KQ-13.GIF\nadded KQ-14.GIF\nadded KQ-15.GIF\nadded KQ-16.GIF\n"
            "added KQ-17.GIF\n");

  // The executable: the patch inside the region, the texts (1.2) outside it.
  const std::string& patched = installed["DOOMEXE.EXE"];
  ASSERT_EQ(patched.size(), exe.size());
  std::size_t inside = 0, outside = 0;
  for (std::size_t i = 0; i < exe.size(); ++i) {
    if (exe[i] == patched[i]) continue;
    std::size_t position = i + 1;
    (position >= release.first && position <= release.last ? inside : outside)++;
  }
  EXPECT_GT(inside, 0u);
  EXPECT_EQ(outside > 0, release.strings);

  // The data: the six graphics replaced, the rest as it was, the old ones saved.
  WadContents modded = ReadWad(installed["DOOM.WAD"]);
  EXPECT_TRUE(modded.canonical);
  ASSERT_EQ(modded.lumps.size(), iwad.lumps.size());
  for (std::size_t i = 0; i < iwad.lumps.size(); ++i) {
    SCOPED_TRACE(iwad.lumps[i].name);
    EXPECT_EQ(modded.lumps[i].name, iwad.lumps[i].name);
    std::string want = iwad.lumps[i].data;
    for (const GraphicsRow& row : kGraphics) {
      if (UpperName(row.lump) != iwad.lumps[i].name) continue;
      want = original[UpperName(row.replacement)];
      EXPECT_EQ(installed[UpperName(row.backup)], iwad.lumps[i].data);
    }
    EXPECT_EQ(modded.lumps[i].data, want);
  }

  // KQ-1.WAD: the lumps of KQ-0.WAD.
  WadContents kq0 = ReadWad(original["KQ-0.WAD"]), kq1 = ReadWad(installed["KQ-1.WAD"]);
  ASSERT_EQ(kq1.lumps.size(), kq0.lumps.size());
  for (std::size_t i = 0; i < kq0.lumps.size(); ++i) {
    EXPECT_EQ(kq1.lumps[i].name, kq0.lumps[i].name);
    EXPECT_EQ(kq1.lumps[i].data, kq0.lumps[i].data);
  }

  Uninstall();
  Snapshot uninstalled = TakeSnapshot(dir_);
  EXPECT_EQ(DescribeChanges(original, uninstalled),
            "added KQ-1.WAD\nadded KQ-11.DEH\nadded KQ-12.GIF\nadded KQ-13.GIF\n"
            "added KQ-14.GIF\nadded KQ-15.GIF\nadded KQ-16.GIF\nadded KQ-17.GIF\n");

  // Again, now with the first installation's backups in place: the save, the
  // copy and the backups are skipped, and the outcome is the same.
  Install();
  EXPECT_EQ(DescribeChanges(installed, TakeSnapshot(dir_)), "");
  Uninstall();
  EXPECT_EQ(DescribeChanges(uninstalled, TakeSnapshot(dir_)), "");
}

INSTANTIATE_TEST_SUITE_P(Doom, InstallRoundTrip,
                         testing::Values(Release{"1.2", "KQ-4.DEH", true, 520001, 560000},
                                         Release{"1.666", "KQ-19.DEH", false, 560001, 610000}),
                         [](const testing::TestParamInfo<Release>& p) {
                           return p.param.strings ? std::string("Doom12") : std::string("Doom1666");
                         });

}  // namespace
}  // namespace standins_test
