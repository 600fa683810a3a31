// --help and --version on every installed program, as the only argument:
// the usage or the version line on standard output, nothing on standard
// error, exit status 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conversion.h"
#include "run.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(StandardOptions, EveryInstalledProgramAnswersHelpAndVersion) {
  std::vector<std::string> programs;
  for (const char* dir : {VOSKAR_STAGE_BIN, VOSKAR_STAGE_TOOLS})
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      programs.push_back(e.path().filename().string());
  // voskar, kelpo, kelpotab, dosshell, mkdemo and a stand-in for each tool.
  EXPECT_EQ(programs.size(), 5 + conversion::kTools.size());
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    testsupport::ScratchDir d;  // nothing for a program to find or change
    testsupport::RunResult help = testsupport::Run(program, {"--help"}, d.Path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(program), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    testsupport::RunResult version = testsupport::Run(program, {"--version"}, d.Path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, program + " " VOSKAR_VERSION " (Voskar TC)\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(d.Names().empty());
  }
}

// The programs people run by hand begin their help alike: the usage line
// first, then what they do and, for all but the interpreter, the exit status.
TEST(StandardOptions, HelpOfTheUsersProgramsBeginsWithTheUsage) {
  const struct {
    const char* program;
    bool tells_exit_status;
  } kPrograms[] = {
      {"voskar", true}, {"kelpo", true}, {"kelpotab", true}, {"mkdemo", true}, {"dosshell", false}};
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.program);
    testsupport::ScratchDir d;
    testsupport::RunResult help = testsupport::Run(p.program, {"--help"}, d.Path());
    EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + p.program + " ")) << help.out;
    EXPECT_EQ(help.out.find("\nExit status: ") != std::string::npos, p.tells_exit_status)
        << help.out;
  }
}

// voskar's help names the demo maker and the guide for real tools where this
// installation has them, found from voskar's own directory: moved to another
// prefix, it names them there.
TEST(StandardOptions, VoskarHelpNamesTheDemoMakerAndTheGuideOfItsInstallation) {
  testsupport::ScratchDir d;
  const fs::path staged = fs::path(VOSKAR_STAGE_BIN).parent_path();
  const fs::path moved = d.Path() / "elsewhere";
  fs::copy(staged, moved, fs::copy_options::recursive);
  for (const fs::path& prefix : {staged, moved}) {
    SCOPED_TRACE(prefix.string());
    testsupport::Process p;
    p.argv = {(prefix / "bin" / "voskar").string(), "--help"};
    p.dir = d.Path();
    testsupport::RunResult help = testsupport::RunProcess(p);
    EXPECT_EQ(help.status, 0);
    const fs::path mkdemo = prefix / "lib" / "voskar-tc" / "mkdemo";
    const fs::path guide = prefix / "share" / "doc" / "voskar-tc" / "real-tools.md";
    EXPECT_NE(help.out.find("\n  " + mkdemo.string() + " demo-doom\n"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\n  " + guide.string() + "\n"), std::string::npos) << help.out;
    EXPECT_TRUE(fs::is_regular_file(mkdemo));
    EXPECT_TRUE(fs::is_regular_file(guide));
  }
}

// For the DOS programs any other spelling keeps the meaning it always had: a
// table name for kelpo, a refused argument for voskar.
TEST(StandardOptions, OtherSpellingsKeepTheirMeaningInTheDosPrograms) {
  for (const char* arg : {"--HELP", "--Version", "-h", "/?"}) {
    SCOPED_TRACE(arg);
    testsupport::ScratchDir d;
    testsupport::RunResult kelpo = testsupport::Run("kelpo", {arg}, d.Path());
    EXPECT_EQ(kelpo.status, 1);
    EXPECT_NE(kelpo.out.find("String Table file not found"), std::string::npos) << kelpo.out;
    testsupport::RunResult voskar = testsupport::Run("voskar", {arg}, d.Path());
    EXPECT_EQ(voskar.status, 1);
    EXPECT_NE(voskar.out.find("The only extention this program accepts is FORCE"),
              std::string::npos)
        << voskar.out;
  }
}

// Outside /C, dosshell is a host program: its usage goes to standard error.
TEST(StandardOptions, DosshellWithoutSlashCReportsOnStandardError) {
  testsupport::ScratchDir d;
  testsupport::RunResult r = testsupport::Run("dosshell", {"dir"}, d.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dosshell: Usage: dosshell /C command line\n");
}

}  // namespace
