// The tool commands of an installation and an un-installation, as the
// installer takes them from the conversion and with its conditions, run in a
// demo directory: DOOM.EXE and DOOM.WAD change, and come back byte for byte,
// with the backups left behind.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ascii.h"
#include "conversion.h"
#include "gtest/gtest.h"
#include "standins_support.h"

namespace doom {
// For gtest's names of the cases.
inline void PrintTo(const Release& r, std::ostream* os) {
  *os << "DOOM " << r.name;
}
}  // namespace doom

namespace standins_test {
namespace {

using conversion::GraphicsRow;
using conversion::kGraphicsTable;
using dos::UpperAscii;

class InstallRoundTrip : public testing::TestWithParam<doom::Release> {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path() / "doom";
    MakeDemo(dir_, std::string(GetParam().name));
  }

  // The string tables are loaded (DOOM 1.2 only).
  bool Strings() const {
    return conversion::FindReleaseFiles(GetParam().version)->strings_in != nullptr;
  }

  // A step's command line run by the stand-in (or kelpo) that plays its tool.
  void Run(const conversion::Step& step) {
    if (step.kind != conversion::StepKind::kTool) return;  // the interpreter's, the launcher
    if (!step.skip_when_present.empty() && Has(UpperAscii(step.skip_when_present))) return;
    std::istringstream words(step.line);
    std::string program;
    std::vector<std::string> args;
    words >> program;
    for (std::string word; words >> word;) args.push_back(word);
    std::string tool = UpperAscii(program) + ".EXE";
    for (const conversion::Tool& t : conversion::kTools)
      if (tool == t.dos_name) program = t.standin;
    if (tool == conversion::kLoader) program = "kelpo";
    Command(program, args);
    if (!step.backup().empty()) {
      EXPECT_TRUE(Has(step.backup())) << step.line;
    }
  }

  bool Has(const std::string& dos_name) { return !FindDosFile(dir_, dos_name).empty(); }

  // One command; a stand-in must succeed and say so in one line.
  void Command(const std::string& program, const std::vector<std::string>& args) {
    SCOPED_TRACE(CommandText(program, args));
    RunResult r = testsupport::Run(program, args, dir_);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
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
    for (const conversion::Step& step : conversion::InstallSteps(GetParam().version)) Run(step);
    Rename("DOOM.EXE", "DOOMEXE.EXE");
  }

  void Uninstall() {
    Rename("DOOMEXE.EXE", "DOOM.EXE");
    for (const conversion::Step& step : conversion::UninstallSteps(GetParam().version)) Run(step);
  }

  ScratchDir scratch_;
  fs::path dir_;
};

TEST_P(InstallRoundTrip, ChangesDoomAndPutsItBackFromTheBackups) {
  const doom::Release& release = GetParam();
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

  // The executable: the patch inside the patchable region, the string
  // tables (1.2) inside the message texts, nothing anywhere else.
  const std::string& patched = installed["DOOMEXE.EXE"];
  ASSERT_EQ(patched.size(), exe.size());
  std::size_t patch = 0, texts = 0, elsewhere = 0;
  for (std::size_t i = 0; i < exe.size(); ++i) {
    if (exe[i] == patched[i]) continue;
    auto position = static_cast<std::int64_t>(i + 1);
    if (position >= release.patchable_first && position <= release.patchable_last)
      ++patch;
    else if (position >= release.texts_first && position <= release.texts_last)
      ++texts;
    else
      ++elsewhere;
  }
  EXPECT_GT(patch, 0u);
  EXPECT_EQ(texts > 0, Strings());
  EXPECT_EQ(elsewhere, 0u);

  // The data: the six graphics replaced, the rest as it was, the old ones saved.
  WadContents modded = ReadWad(installed["DOOM.WAD"]);
  EXPECT_TRUE(modded.canonical);
  ASSERT_EQ(modded.lumps.size(), iwad.lumps.size());
  for (std::size_t i = 0; i < iwad.lumps.size(); ++i) {
    SCOPED_TRACE(iwad.lumps[i].name);
    EXPECT_EQ(modded.lumps[i].name, iwad.lumps[i].name);
    std::string want = iwad.lumps[i].data;
    for (const GraphicsRow& row : kGraphicsTable) {
      if (UpperAscii(row.lump) != iwad.lumps[i].name) continue;
      want = original[UpperAscii(row.replacement)];
      EXPECT_EQ(installed[UpperAscii(row.backup)], iwad.lumps[i].data);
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

INSTANTIATE_TEST_SUITE_P(Doom, InstallRoundTrip, testing::ValuesIn(doom::kDoomReleases),
                         [](const testing::TestParamInfo<doom::Release>& p) {
                           std::string name = "Doom";
                           for (char c : p.param.name)
                             if (c != '.') name += c;
                           return name;
                         });

}  // namespace
}  // namespace standins_test
