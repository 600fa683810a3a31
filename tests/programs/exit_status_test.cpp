// The exit status of kelpo and voskar in each way a run can end: 0 when the
// program did what it was asked (or showed its usage, or quit), 1 after a
// message of failure or a refusal. The 255 of the error report is tested with
// the report itself.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "faults_support.h"
#include "recording_shell.h"

namespace {

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;

// One run of kelpo: `make` fills a new directory, `args` follow the program's name, and the run is
// judged by its last row of text and its exit status.
struct KelpoCase {
  const char* situation;
  std::vector<std::string> args;
  // Called before kelpo starts; the files it leaves out are what bring about the "not found" rows.
  std::function<void(const ScratchDir&)> make;
  // Compared with the entire trimmed row, so a message of several rows is given here by its last
  // row alone.
  const char* last_line;
  int status;
};

TEST(ExitStatus, KelpoSucceedsOnlyWhenItAppliedTheWholeTableOrShowedItsUsage) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const std::string exe = faults::Doom12Exe();
  const std::string table = faults::Table({{100, "abc"}});
  // Builds a `make` that writes DOOM.EXE and, unless `name` is empty, one more file. The inner
  // lambda copies `name` and `bytes`, which are gone once this call returns, but refers to `exe`,
  // which must outlive `cases`.
  auto doom_and = [&](std::string name, std::string bytes) {
    return [&exe, name, bytes](const ScratchDir& d) {
      d.Write("DOOM.EXE", exe);
      if (!name.empty()) d.Write(name, bytes);
    };
  };
  // Tables are stored in capitals and asked for in small letters, as kelpo ignores case in file
  // names. Positions count from 1 (100 is offset 99), so the record at 0 lies before the first
  // byte: that run ends with "DOOM.EXE not found" although the file is there.
  const KelpoCase cases[] = {
      {"usage", {}, doom_and("", ""), "argument, to make a string table use KelpoTab", 0},
      {"applied", {"kq-18.str"}, doom_and("KQ-18.STR", table), "Inserting Strings  1", 0},
      {"table not found", {"kq-18.str"}, doom_and("", ""), "String Table file not found", 1},
      {"DOOM.EXE not found",
       {"kq-18.str"},
       [&](const ScratchDir& d) { d.Write("KQ-18.STR", table); },
       "DOOM.EXE not found",
       1},
      {"not a table",
       {"kq-18.str"},
       doom_and("KQ-18.STR", "This is no string table, only text.\r\n"),
       "KQ-18.STR is Not a string table",
       1},
      {"another DOOM",
       {"kq-18.str"},
       [&](const ScratchDir& d) {
         // Nothing but x, so DOOM 1.2's anchor text is missing. The table beside it has to be
         // good, because kelpo checks the table's header before the anchor.
         d.Write("DOOM.EXE", std::string(720000, 'x'));
         d.Write("KQ-18.STR", table);
       },
       "version you should be using.",
       1},
      {"corrupt table",
       {"kq-18.str"},
       doom_and("KQ-18.STR", table.substr(0, table.size() - 4)),
       "String table is corrupt",
       1},
      {"error trap",
       {"kq-18.str"},
       doom_and("KQ-18.STR", faults::Table({{0, "x"}})),
       "DOOM.EXE not found",
       1},
      {"--HELP is a table name", {"--HELP"}, doom_and("", ""), "String Table file not found", 1},
  };
  for (const KelpoCase& c : cases) {
    SCOPED_TRACE(c.situation);
    // A new directory for each case, or a DOOM.EXE left by an earlier one would spoil the rows
    // that need it missing.
    ScratchDir d;
    c.make(d);
    std::vector<std::string> argv = {faults::kKelpo};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TmuxSession t(Program(argv).In(d.Path()));
    ScreenShot s = t.WaitForExit(std::chrono::seconds(60));
    // The cursor rests on the row below the last message: after the three usage rows it is on row
    // 4, and row 3 is compared.
    EXPECT_EQ(s.Trimmed(s.CursorRow() - 1), c.last_line) << s;
    EXPECT_EQ(s.ExitSignal(), 0) << s;
    EXPECT_EQ(s.ExitStatus(), c.status) << s;
  }
}

// One run of voskar, started in a directory made from `dir` and steered by at most one key.
struct VoskarCase {
  const char* situation;
  std::vector<std::string> args;
  voskartest::DoomDir dir;
  const char* key;  // typed at the main screen; none for runs that end before it
  // Looked for anywhere on the final screen, so part of a message is enough, unlike `last_line`
  // above.
  const char* shown;
  int status;
};

TEST(ExitStatus, VoskarSucceedsAfterAnInstallationAnUninstallationOrQuit) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  // Each row names just the `DoomDir` fields that differ from the defaults; `{}` is the default
  // directory.
  const VoskarCase cases[] = {
      {"quit", {}, {}, "4", "", 0},
      // With the backups there already, no backup command has one to make.
      {"installed", {}, {.backups = true}, "2", "of its files", 0},
      {"un-installed",
       {},
       {.installed = true, .backups = true},
       "3",
       "Voskar TC should now be un-installed",
       0},
      {"refused argument", {"/fast"}, {}, nullptr, "This will disable all error checking", 1},
      {"--help with more",
       {"--help", "me"},
       {},
       nullptr,
       "This will disable all error checking",
       1},
      {"no DOOM files", {}, {.wad = false}, nullptr, "installing or un-installing.", 1},
      {"missing tools", {}, {.tools = false}, nullptr, "the File `VOSKAR.TXT' is missing.", 1},
  };
  for (const VoskarCase& c : cases) {
    SCOPED_TRACE(c.situation);
    ScratchDir d;
    c.dir.MakeIn(d);
    std::vector<std::string> argv = {faults::kVoskar};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Commands do what the tools would, and say nothing: what counts here is
    // how the run ends.
    ScratchDir tools;
    testsupport::RecordingShell shell{.record = "", .say = ":"};
    // voskar runs the commands of its steps through COMSPEC, so this script answers in place of a
    // real interpreter. It lives in `tools`, apart from the DOOM files voskar looks at.
    TmuxSession t(Program(argv).In(d.Path()).Env("COMSPEC", shell.WriteIn(tools, "sh").string()));
    // The key waits until the menu's last line is up. Runs with a null key end before the menu, so
    // waiting for it there would fail.
    if (c.key) {
      t.WaitForText("4) Quit");
      t.Type(c.key);
    }
    ScreenShot s = t.WaitForExit(std::chrono::seconds(60));
    EXPECT_TRUE(s.Contains(c.shown)) << s;
    EXPECT_EQ(s.ExitSignal(), 0) << s;
    EXPECT_EQ(s.ExitStatus(), c.status) << s;
  }
}

TEST(ExitStatus, VoskarRefusingForWantOfFreeSpaceEndsWith1) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!faults::CanMountTmpfs()) GTEST_SKIP() << "no tmpfs of our own can be mounted here";
  ScratchDir d;
  std::filesystem::create_directory(d / "files");
  ScratchDir staging;
  // The DOOM files are made outside `d` and then copied into its `files` directory, the one filled
  // before the small disk is set up.
  voskartest::DoomDir{}.MakeIn(staging);
  std::filesystem::copy(staging.Path(), d / "files");
  // About 1.3 MB free of the 2621 kilobytes an installation needs.
  TmuxSession t(faults::OnSmallDisk(d, "2m", false, {faults::kVoskar}).Env("COMSPEC", "/bin/true"));
  // The menu still comes up on the small disk; the refusal follows the choice of installing, so
  // the key has to be typed first.
  t.WaitForText("4) Quit");
  t.Type("2");
  ScreenShot s = t.WaitForExit(std::chrono::seconds(60));
  EXPECT_TRUE(s.Contains("Not enough space on the current drive")) << s;
  EXPECT_EQ(s.ExitStatus(), 1) << s;
}

}  // namespace
