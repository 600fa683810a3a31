// What keeps the user's files safe when things go wrong around an installation
// or un-installation: links planted at DOOM.BAT, case twins, a backup command
// that makes no backup, a step that did not do its work, the check before
// anything changes, Ctrl-C during a command, a run killed half way (and the
// next start, which completes or undoes it), and two runs at once in one
// directory.
// The tools are the stand-ins, run by the project's interpreter through a
// wrapper named by COMSPEC that counts the commands and can hold, skip or end
// the run at one of them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ascii.h"
#include "conversion.h"
#include "doom_fixture.h"
#include "run.h"
#include "tmux_session.h"

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using voskartest::Bin;
using voskartest::DoomDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

#include "safety_fixture.h"

using namespace safetytest;

namespace {

// ------------------------------------------------------------ a run cut short

struct CutCase {
  const char* label;
  bool uninstall;
  const char* hold;  // "hold-before" or "hold-after"
  int command;       // of the run, counted from 1
};
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.label;
}

class CutShort : public Safety, public ::testing::WithParamInterface<CutCase> {};

// Killed at the command, the next start tells of it and its key completes the
// run: the directory ends as an uninterrupted run leaves it, and no record is
// left. Installation commands: 1 Dehacked -save, 2 -load, 3 Kelpo, 4 DmAdds,
// 5-10 DmGraph -e, 11-16 DmGraph -s, 17 ren. Un-installation: 1 del DOOM.BAT,
// 2 ren, 3 Dehacked -load, 4 Kelpo, 5-10 DmGraph -s.
TEST_P(CutShort, TheNextStartTellsAndItsKeyCompletesTheRun) {
  const CutCase& c = GetParam();
  ScratchDir installed, undone, d;
  MakeDemo(installed);
  MakeDemo(undone);
  MakeDemo(d);
  ASSERT_EQ(Contents(installed), Contents(d));
  Choose(installed, "2");
  Choose(undone, "2");
  Choose(undone, "3");
  ForgetCommands();
  if (c.uninstall) {
    Choose(d, "2");
    ForgetCommands();
  }
  const char* key = c.uninstall ? "3" : "2";
  notes_.Write(c.hold, std::to_string(c.command));
  {
    TmuxSession t(Voskar(d));
    t.WaitForText("4) Quit");
    t.Type(key);
    KillWhenHeld(t);
  }
  EXPECT_TRUE(d.Exists("VOSKAR.RUN"));
  ForgetCommands();

  TmuxSession t(Voskar(d));
  ScreenShot menu = t.WaitForText("4) Quit");
  EXPECT_EQ(menu.Trimmed(7), c.uninstall ? kUninstalling : kInstalling) << menu;
  EXPECT_EQ(menu.Colours(7, 1, 10), std::string(10, 'f')) << menu;
  EXPECT_EQ(menu.Colours(c.uninstall ? 15 : 13, 15, 2), "77") << "the key is offered" << menu;
  t.Type(key);
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  EXPECT_EQ(Contents(d), Contents(c.uninstall ? undone : installed)) << end;

  // And the next start is the plain one again.
  TmuxSession again(Voskar(d));
  ScreenShot plain = again.WaitForText("4) Quit");
  EXPECT_TRUE(plain.BlankRows(6, 9)) << plain;
}

// Killed at the command, an installation is undone by key 3: the directory
// is as it was before, but for the backups and KQ-1.WAD, which may stay.
class CutShortUndo : public CutShort {};

TEST_P(CutShortUndo, AnInstallationCutShortIsUndoneByKey3) {
  const CutCase& c = GetParam();
  ScratchDir untouched, d;
  MakeDemo(untouched);
  MakeDemo(d);
  ForgetCommands();
  notes_.Write(c.hold, std::to_string(c.command));
  PressAndKill(d, "2");
  ExpectKey3Undoes(d, untouched);
  TmuxSession again(Voskar(d));
  EXPECT_TRUE(again.WaitForText("4) Quit").BlankRows(6, 9));
}

const CutCase kCutCases[] = {
    {"install_before_the_first_command", false, "hold-before", 1},
    {"install_after_the_patch", false, "hold-after", 2},
    {"install_after_kq_1_wad", false, "hold-after", 4},
    {"install_half_way_through_the_backups", false, "hold-after", 7},
    {"install_half_way_through_the_graphics", false, "hold-after", 13},
    {"install_after_doom_exe_moved_aside", false, "hold-after", 17},
    {"uninstall_before_the_first_command", true, "hold-before", 1},
    {"uninstall_after_doom_bat_deleted", true, "hold-after", 1},
    {"uninstall_after_doom_exe_back", true, "hold-after", 2},
    {"uninstall_after_the_patch_is_undone", true, "hold-after", 3},
    {"uninstall_half_way_through_the_graphics", true, "hold-after", 7},
};

INSTANTIATE_TEST_SUITE_P(Cases, CutShort, ::testing::ValuesIn(kCutCases),
                         [](const auto& p) { return std::string(p.param.label); });

// An un-installation cut short is completed, never undone.
std::vector<CutCase> InstallationCuts() {
  std::vector<CutCase> cuts;
  for (const CutCase& c : kCutCases)
    if (!c.uninstall) cuts.push_back(c);
  return cuts;
}
INSTANTIATE_TEST_SUITE_P(Cases, CutShortUndo, ::testing::ValuesIn(InstallationCuts()),
                         [](const auto& p) { return std::string(p.param.label); });

// An undo killed at one of its commands is undone the rest of the way by key 3
// at the next start: the record tells which steps are undone already, which
// one was being undone and which still wait.
TEST_F(Safety, AnUndoCutShortIsCompletedByKey3) {
  struct Case {
    const char* hold;
    int command;  // of the undo, counted from 1: 1-3 DmGraph -s, 4 Kelpo, 5 Dehacked
  } const cases[] = {
      {"hold-after", 2},
      {"hold-before", 4},
  };
  ScratchDir untouched;
  MakeDemo(untouched);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hold) + " " + std::to_string(c.command));
    ScratchDir d;
    MakeDemo(d);
    ForgetCommands();
    notes_.Write("hold-after", "13");  // half way through the graphics
    PressAndKill(d, "2");
    // Without the copies (a run of an older build kept none) the undo runs
    // the un-installation's commands.
    DropRollbackCopies(d);
    notes_.Write(c.hold, std::to_string(c.command));
    PressAndKill(d, "3");
    ExpectKey3Undoes(d, untouched);
  }
}

// An undo whose tool ends with success but writes wrong bytes: each command of
// an undo may run again over its own work, so no proof of a step can tell;
// the undo's last check, DOOM.EXE against the digest the record took before
// the installation changed it, stops the run, names the file and keeps the
// record.
TEST_F(Safety, AnUndoThatGivesBackOtherBytesStopsAndKeepsTheRecord) {
  ScratchDir d;
  MakeDemo(d);
  ForgetCommands();
  notes_.Write("hold-after", "2");  // the patch made, not yet proven
  PressAndKill(d, "2");
  DropRollbackCopies(d);  // as a run of an older build left it
  // The undo's first command puts DOOM.EXE back from KQ-11.DEH; then one
  // byte of it is spoilt.
  notes_.Write("after-1",
               "for f in [Dd][Oo][Oo][Mm].[Ee][Xx][Ee]; do\n"
               "  printf '#' | dd of=\"$f\" bs=1 seek=1000 conv=notrunc 2>/dev/null\n"
               "done\n");
  ScreenShot menu;
  ScreenShot end = Choose(d, "3", 1, &menu);
  EXPECT_EQ(menu.Trimmed(7), kInstalling) << menu;
  ASSERT_EQ(Commands().size(), 1u) << end;
  EXPECT_NE(Commands()[0].find("Dehacked -load KQ-11.DEH"), std::string::npos) << end;
  int row = end.FindRow("Undoing the installation did not give back DOOM.EXE as it was.");
  ASSERT_NE(row, 0) << end;
  EXPECT_EQ(end.Trimmed(row + 1),
            "Stopped. Start Voskar again to undo the rest of the installation.")
      << end;
  EXPECT_EQ(end.FindRow("The unfinished installation has been undone."), 0) << end;
  EXPECT_TRUE(d.Exists("VOSKAR.RUN"));
}

// A record whose last line was cut short as it was added (a crash while it
// was written) is read without that line: the next start offers to complete
// the run, and completing it gives the installed directory.
TEST_F(Safety, ALastLineCutShortInTheRecordIsNotRead) {
  ScratchDir installed, d;
  MakeDemo(installed);
  MakeDemo(d);
  Choose(installed, "2");
  ForgetCommands();
  notes_.Write("hold-after", "4");
  {
    TmuxSession t(Voskar(d));
    t.WaitForText("4) Quit");
    t.Type("2");
    KillWhenHeld(t);
  }
  ForgetCommands();
  std::ofstream(d / "VOSKAR.RUN", std::ios::binary | std::ios::app) << "PROVEN";
  TmuxSession t(Voskar(d));
  ScreenShot menu = t.WaitForText("4) Quit");
  EXPECT_EQ(menu.Trimmed(7), kInstalling) << menu;
  t.Type("2");
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  EXPECT_EQ(Contents(d), Contents(installed)) << end;
}

// Killed after DOOM.BAT was written and before the record went: the key
// writes the launcher again and clears the record.
TEST_F(Safety, ARecordLeftAfterTheLauncherIsClearedByItsKey) {
  ScratchDir reference, d;
  MakeDemo(reference);
  MakeDemo(d);
  Choose(reference, "2");
  Choose(d, "2");
  d.Write("VOSKAR.RUN", "INSTALL\r\n");
  ForgetCommands();
  ScreenShot menu;
  Choose(d, "2", 0, &menu);
  EXPECT_EQ(menu.Trimmed(7), kInstalling);
  EXPECT_EQ(menu.Trimmed(4).substr(26), "Installed.");
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(Contents(d), Contents(reference));
}

// ---------------------------------------------------- backups and Ctrl-C

// A backup command that makes no backup stops the installation before what
// the backup protects is changed; the next start completes it.
TEST_F(Safety, AMissingBackupStopsTheInstallation) {
  struct Case {
    int skipped;
    const char* command;
    const char* backup;
    const char* untouched;  // the file the backup protects
  } const cases[] = {
      {1, "Dehacked -save KQ-11.DEH", "KQ-11.DEH", "DOOM.EXE"},
      {5, "DmGraph ceil4_2 -e kq-12.gif", "KQ-12.GIF", "DOOM.WAD"},
      {9, "DmGraph gate1 -e kq-16.gif", "KQ-16.GIF", "DOOM.WAD"},
  };
  ScratchDir reference;
  MakeDemo(reference);
  Choose(reference, "2");
  ForgetCommands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ScratchDir d;
    MakeDemo(d);
    const std::string before = d.Read(c.untouched);
    ForgetCommands();
    notes_.Write("skip", std::to_string(c.skipped));
    ScreenShot s = Choose(d, "2", 1);
    std::vector<std::string> commands = Commands();
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(c.skipped));
    EXPECT_EQ(commands.back(), c.command);
    int row = s.FindRow("The backup");
    ASSERT_NE(row, 0) << s;
    EXPECT_EQ(s.Trimmed(row),
              std::string("The backup ") + c.backup + " is missing after \"" + c.command + "\".");
    EXPECT_EQ(s.Trimmed(row + 1), "Stopped before changing what it protects.");
    EXPECT_EQ(d.Read(c.untouched), before);
    EXPECT_FALSE(d.Exists("DOOM.BAT"));

    ForgetCommands();
    ScreenShot menu;
    Choose(d, "2", 0, &menu);
    EXPECT_EQ(menu.Trimmed(7), kInstalling);
    EXPECT_EQ(Contents(d), Contents(reference));
  }
}

// Ctrl-C while a command runs: the command gets it, and the run stops after
// it, with a message; the next start completes it.
TEST_F(Safety, CtrlCDuringACommandStopsTheRunAfterIt) {
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "un-installation" : "installation");
    ScratchDir reference, d;
    MakeDemo(reference);
    MakeDemo(d);
    Choose(reference, "2");
    if (uninstall) {
      Choose(reference, "3");
      Choose(d, "2");
    }
    ForgetCommands();
    const std::string wad = d.Read("DOOM.WAD");
    notes_.Write("hold-before", uninstall ? "5" : "11");  // the first graphic replaced
    TmuxSession t(Voskar(d));
    t.WaitForText("4) Quit");
    t.Type(uninstall ? "3" : "2");
    t.WaitFor([&](const ScreenShot&) { return notes_.Exists("waiting"); }, "the slow command", 60s);
    t.Press("C-c");
    ScreenShot s = t.WaitForExit(30s);
    EXPECT_EQ(s.ExitStatus(), 1) << s;
    std::vector<std::string> commands = Commands();
    ASSERT_FALSE(commands.empty());
    std::string last = commands.back();
    int row = s.FindRow("Ctrl-C was pressed");
    ASSERT_NE(row, 0) << s;
    EXPECT_EQ(s.Trimmed(row).substr(s.Trimmed(row).find("Ctrl-C")),
              "Ctrl-C was pressed during \"" + last + "\": stopped.");
    EXPECT_EQ(s.Trimmed(row + 1), "Start Voskar again to complete the work.");
    EXPECT_EQ(commands.size(), uninstall ? 5u : 11u) << "nothing runs after it";
    EXPECT_EQ(d.Read("DOOM.WAD"), wad) << "the command itself was ended";

    ForgetCommands();
    ScreenShot menu;
    Choose(d, uninstall ? "3" : "2", 0, &menu);
    EXPECT_EQ(menu.Trimmed(7), uninstall ? kUninstalling : kInstalling);
    EXPECT_EQ(Contents(d), Contents(reference));
  }
}

// ------------------------------------------------- every step proven

struct ProofCase {
  const char* label;
  bool uninstall;
  int command;          // of the run, counted from 1
  const char* skip;     // "skip": the command is not run at all
  const char* after;    // or a snippet run after it
  const char* message;  // the run's line about it
};
void PrintTo(const ProofCase& c, std::ostream* os) {
  *os << c.label;
}

class StepProof : public Safety, public ::testing::WithParamInterface<ProofCase> {};

// A command that did not do its work stops the run at once, whatever its
// exit status, with a line naming it and the file; the next start offers to
// complete the run, and completing it gives what an uninterrupted run gives.
TEST_P(StepProof, AStepWithoutItsEffectStopsTheRun) {
  const ProofCase& c = GetParam();
  ScratchDir reference, d;
  MakeDemo(reference);
  MakeDemo(d);
  Choose(reference, "2");
  if (c.uninstall) {
    Choose(reference, "3");
    Choose(d, "2");
  }
  ForgetCommands();
  if (c.skip) notes_.Write("skip", std::to_string(c.command));
  if (c.after) notes_.Write("after-" + std::to_string(c.command), c.after);
  ScreenShot s = Choose(d, c.uninstall ? "3" : "2", 1);
  EXPECT_EQ(Commands().size(), static_cast<std::size_t>(c.command)) << "nothing runs after it";
  int row = s.FindRow(c.message);
  ASSERT_NE(row, 0) << s;
  EXPECT_EQ(s.Trimmed(row + 1), c.uninstall
                                    ? "Stopped. Start Voskar again to complete the un-installation."
                                    : "Stopped. Start Voskar again to complete or undo the "
                                      "installation.")
      << s;
  EXPECT_TRUE(d.Exists("VOSKAR.RUN"));

  ForgetCommands();
  ScreenShot menu;
  Choose(d, c.uninstall ? "3" : "2", 0, &menu);
  EXPECT_EQ(menu.Trimmed(7), c.uninstall ? kUninstalling : kInstalling) << menu;
  EXPECT_EQ(Contents(d), Contents(reference));
}

// Installation commands: 1 Dehacked -save, 2 -load, 3 Kelpo, 4 DmAdds, 5-10
// DmGraph -e, 11-16 DmGraph -s, 17 ren. Un-installation: 1 del DOOM.BAT, 2
// ren, 3 Dehacked -load, 4 Kelpo, 5-10 DmGraph -s.
const ProofCase kProofCases[] = {
    {"no_kq_1_wad", false, 4, nullptr, "rm -f [Kk][Qq]-1.[Ww][Aa][Dd]\n",
     "The command \"DmAdds KQ-0.wad kq-1.wad\" did not make KQ-1.WAD."},
    {"empty_kq_1_wad", false, 4, nullptr, "for f in [Kk][Qq]-1.[Ww][Aa][Dd]; do : > \"$f\"; done\n",
     "The command \"DmAdds KQ-0.wad kq-1.wad\" left KQ-1.WAD empty."},
    {"empty_backup", false, 5, nullptr, "for f in [Kk][Qq]-12.[Gg][Ii][Ff]; do : > \"$f\"; done\n",
     "The command \"DmGraph ceil4_2 -e kq-12.gif\" left KQ-12.GIF empty."},
    {"doom_wad_unchanged", false, 11, "skip", nullptr,
     "The command \"DmGraph ceil4_2 -s kq-5.gif\" did not change DOOM.WAD."},
    {"doom_exe_unchanged", false, 3, "skip", nullptr,
     "The command \"Kelpo kq-18.str\" did not change DOOM.EXE."},
    {"stopped_tool", false, 2, nullptr, "kill -TERM $$\n",
     "The command \"Dehacked -load KQ-4.DEH\" was stopped before it ended."},
    {"rename_failed", false, 17, "skip", nullptr,
     "The command \"ren DOOM.EXE DOOMEXE.EXE\" did not make DOOMEXE.EXE."},
    {"launcher_not_deleted", true, 1, "skip", nullptr,
     "The command \"del DOOM.BAT\" left DOOM.BAT in place."},
    {"executable_not_back", true, 2, "skip", nullptr,
     "The command \"ren DOOMEXE.EXE DOOM.EXE\" did not make DOOM.EXE."},
    {"patch_not_undone", true, 3, "skip", nullptr,
     "The command \"Dehacked -load KQ-11.DEH\" did not change DOOM.EXE."},
};

INSTANTIATE_TEST_SUITE_P(Cases, StepProof, ::testing::ValuesIn(kProofCases),
                         [](const auto& p) { return std::string(p.param.label); });

// A tool that leaves a link (or a second name) where it made or changed a
// file stops the run before the step is proven: what the link leads to is not
// the conversion's, and the next steps would write through it.
TEST_F(Safety, AToolThatLeavesALinkStopsTheRun) {
  struct Case {
    const char* label;
    int command;
    const char* after;
    const char* message;
  } const cases[] = {
      {"a link where a backup was made", 5,
       "for f in [Kk][Qq]-12.[Gg][Ii][Ff]; do mv \"$f\" \"$notes/led-to\"; "
       "ln -s \"$notes/led-to\" \"$f\"; done\n",
       "The command \"DmGraph ceil4_2 -e kq-12.gif\" left a link at KQ-12.GIF."},
      {"a second name of the WAD it changed", 11,
       "for f in [Dd][Oo][Oo][Mm].[Ww][Aa][Dd]; do ln \"$f\" \"$notes/second\"; done\n",
       "The command \"DmGraph ceil4_2 -s kq-5.gif\" left a link at DOOM.WAD."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir d;
    MakeDemo(d);
    ForgetCommands();
    notes_.Write("after-" + std::to_string(c.command), c.after);
    ScreenShot s = Choose(d, "2", 1);
    EXPECT_EQ(Commands().size(), static_cast<std::size_t>(c.command)) << "nothing runs after it";
    EXPECT_NE(s.FindRow(c.message), 0) << s;
    for (const char* f : {"led-to", "second"}) fs::remove(notes_ / f);
  }
}

struct CheckCase {
  const char* label;
  const char* version;
  bool uninstall;
  std::function<void(const ScratchDir&, const ScratchDir&)>
      spoil;  // the DOOM directory, a place outside
  const char* message;
  const char* next = nullptr;  // the line after it, on the row below (every line fits a row)
};
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.label;
}

class PreCheck : public Safety, public ::testing::WithParamInterface<CheckCase> {};

// What would make a step fail, or change what lies outside the directory, is
// found when the key is pressed: the run ends with a beep, the lines and
// status 1, and nothing has changed.
TEST_P(PreCheck, RefusesBeforeAnythingChanges) {
  const CheckCase& c = GetParam();
  ScratchDir d, outside;
  MakeDemo(d, c.version);
  if (c.uninstall) Choose(d, "2");
  c.spoil(d, outside);
  ForgetCommands();
  const std::vector<std::string> before = Contents(d);
  ScreenShot s = Choose(d, c.uninstall ? "3" : "2", 1);
  int row = s.FindRow(c.message);
  ASSERT_NE(row, 0) << s;
  if (c.next) {
    EXPECT_EQ(s.Trimmed(row + 1), c.next) << s;
  }
  EXPECT_NE(s.FindRow("Nothing was changed."), 0) << s;
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(Contents(d), before);
  EXPECT_FALSE(d.Exists("VOSKAR.RUN"));
  ::chmod((d / "DOOM.EXE").c_str(), 0644);
}

const char* const kPutACopy =
    "Put a copy of the file in its place: copy it, delete the link, rename the copy.";

const CheckCase kCheckCases[] = {
    {"strings_in_missing", "1.2", false,
     [](const ScratchDir& d, const ScratchDir&) { RemoveAnyCase(d, "KQ-18.STR"); },
     "KQ-18.STR is missing: the installation needs it."},
    {"patch_1_666_missing", "1.666", false,
     [](const ScratchDir& d, const ScratchDir&) { RemoveAnyCase(d, "KQ-19.DEH"); },
     "KQ-19.DEH is missing: the installation needs it."},
    {"strings_out_missing", "1.2", true,
     [](const ScratchDir& d, const ScratchDir&) { RemoveAnyCase(d, "KQ-20.STR"); },
     "KQ-20.STR is missing: the un-installation needs it."},
    {"read_only_doom_exe", "1.2", false,
     [](const ScratchDir& d, const ScratchDir&) { ::chmod((d / "DOOM.EXE").c_str(), 0444); },
     "DOOM.EXE is read-only: the installation has to change it."},
    {"doom_wad_linked_outside", "1.2", false,
     [](const ScratchDir& d, const ScratchDir& outside) {
       fs::rename(d / "DOOM.WAD", outside / "DOOM.WAD");
       fs::create_symlink(outside / "DOOM.WAD", d / "DOOM.WAD");
     },
     "DOOM.WAD is a link: the installation would change the file it leads to.", kPutACopy},
    {"doom_exe_hard_linked", "1.2", false,
     [](const ScratchDir& d, const ScratchDir& outside) {
       fs::create_hard_link(d / "DOOM.EXE", outside / "DOOM.EXE");
     },
     "DOOM.EXE is a link: the installation would change the file it leads to."},
    {"dangling_link_at_a_backup", "1.2", false,
     [](const ScratchDir& d, const ScratchDir& outside) {
       fs::create_symlink(outside / "made-outside", d / "KQ-12.GIF");
     },
     "KQ-12.GIF is a link: the installation would change the file it leads to."},
    {"directory_named_kq_1_wad", "1.2", false,
     [](const ScratchDir& d, const ScratchDir&) { fs::create_directory(d / "KQ-1.WAD"); },
     "KQ-1.WAD is not a file: the installation has to write one of that name."},
    {"directory_named_like_a_backup", "1.666", false,
     [](const ScratchDir& d, const ScratchDir&) { fs::create_directory(d / "KQ-15.GIF"); },
     "KQ-15.GIF is not a file: the installation has to write one of that name."},
    {"directory_named_doomexe_exe", "1.2", false,
     [](const ScratchDir& d, const ScratchDir&) { fs::create_directory(d / "DOOMEXE.EXE"); },
     "DOOMEXE.EXE is in the way: the installation has to give DOOM.EXE that name."},
    {"graphic_linked_outside", "1.2", false,
     [](const ScratchDir& d, const ScratchDir& outside) {
       outside.Write("secret", "GIF89a root's secret");
       RemoveAnyCase(d, "KQ-5.GIF");
       fs::create_symlink(outside / "secret", d / "KQ-5.GIF");
     },
     "KQ-5.GIF is a link: the installation would read the file it leads to.", kPutACopy},
    {"strings_hard_linked", "1.2", false,
     [](const ScratchDir& d, const ScratchDir& outside) {
       fs::create_hard_link(d / "KQ-18.STR", outside / "KQ-18.STR");
     },
     "KQ-18.STR is a link: the installation would read the file it leads to.", kPutACopy},
    {"doomexe_linked_at_uninstall", "1.2", true,
     [](const ScratchDir& d, const ScratchDir& outside) {
       fs::create_hard_link(d / "DOOMEXE.EXE", outside / "DOOMEXE.EXE");
     },
     "DOOMEXE.EXE is a link: the un-installation would change the file it leads to.", kPutACopy},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& p) { return std::string(p.param.label); });

// DOOM.EXE held by another program (a lock, as a running kelpo holds it) is
// refused too; once it is free the installation goes through.
TEST_F(Safety, ADoomExeInUseIsRefusedUntilItIsFree) {
  ScratchDir d;
  MakeDemo(d);
  std::string hold =
      "flock -o '" + (d / "DOOM.EXE").string() + "' sleep 30 >/dev/null 2>&1 & echo $!";
  FILE* p = ::popen(hold.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int holder = 0;
  ASSERT_EQ(std::fscanf(p, "%d", &holder), 1);
  ::pclose(p);
  for (int i = 0; i < 100 && !LockHeld(d / "DOOM.EXE"); ++i) ::usleep(20000);
  ScreenShot s = Choose(d, "2", 1);
  EXPECT_NE(s.FindRow("DOOM.EXE is in use by another program: the installation has to change it."),
            0)
      << s;
  EXPECT_TRUE(Commands().empty());
  ::kill(holder, SIGTERM);
  ForgetCommands();
  for (int i = 0; i < 100 && LockHeld(d / "DOOM.EXE"); ++i) ::usleep(20000);
  Choose(d, "2");
}

// The temporaries a whole-file writer killed before its rename leaves are
// removed by the next run that takes the directory; other names stay.
TEST_F(Safety, WriterTemporariesGoWithTheNextStart) {
  // name, whether it goes
  const std::vector<std::pair<std::string, bool>> names = {
      {".~DOOM.WAD.~vka1B2c3", true},
      {".~VOSKAR.RUN.~vkZZZZZZ", true},
      {".~VOSKAR.$$$.~vk000000", true},
      {".~.VOSKAR.INS.~vkQ1w2E3", true},
      {".~mine", false},
      {".~notes.backup", false},
      {".~thesis.draft1", false},
      {".~DOOM.WAD.a1B2c3", false},
      {".~DOOM.WAD.~vkshort", false},
  };
  struct Start {
    const char* label;
    const char* key;
    bool read_only;  // the directory keeps its entries
  } const starts[] = {
      {"the_menu_alone", "4", false},
      {"an_installation", "2", false},
      {"a_read_only_directory", "4", true},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.label);
    ScratchDir d, outside;
    MakeDemo(d);
    for (const auto& [name, goes] : names) d.Write(name, "half a file");
    // A link and a directory named like temporaries are no writer's.
    outside.Write("target", "kept");
    fs::create_symlink(outside / "target", d / ".~DOOM.BAT.~vkLINKED");
    fs::create_directory(d / ".~KQ-1.WAD.~vkFOLDER");
    if (start.read_only) ::chmod(d.Path().c_str(), 0555);
    ScreenShot end = Choose(d, start.key);
    ::chmod(d.Path().c_str(), 0755);
    // Root may change a read-only directory all the same.
    bool kept_by_directory = start.read_only && ::geteuid() != 0;
    for (const auto& [name, goes] : names)
      EXPECT_EQ(d.Exists(name), !goes || kept_by_directory) << name << end;
    EXPECT_TRUE(fs::is_symlink(d / ".~DOOM.BAT.~vkLINKED"));
    EXPECT_EQ(outside.Read("target"), "kept");
    EXPECT_TRUE(fs::is_directory(d / ".~KQ-1.WAD.~vkFOLDER"));
  }
}

// A temporary of another user (root's run in a user's directory, or the
// other way round) is not this user's to remove.
TEST_F(Safety, AnotherUsersTemporaryStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  ScratchDir d;
  MakeDemo(d);
  d.Write(".~DOOM.BAT.~vkOTHERS", "someone else's");
  ASSERT_EQ(::chown((d / ".~DOOM.BAT.~vkOTHERS").c_str(), 65534, 65534), 0);
  Choose(d, "4");
  EXPECT_TRUE(d.Exists(".~DOOM.BAT.~vkOTHERS"));
}

// A record that is not one is told on row 7; the main screen is as ever.
TEST_F(Safety, AGarbledRecordIsToldOnTheMainScreen) {
  ScratchDir d;
  MakeDemo(d);
  d.Write("VOSKAR.RUN", "\x01\x02 not a record\r\n");
  TmuxSession t(Voskar(d));
  ScreenShot menu = t.WaitForText("4) Quit");
  EXPECT_EQ(menu.Trimmed(7),
            "The record VOSKAR.RUN cannot be read: the last run may not have finished.");
  EXPECT_EQ(menu.Trimmed(4), "Current Voskar TC Status: Un-Installed.");
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

// A file system without locks: the run goes ahead unlocked.
TEST_F(Safety, ADirectoryWithoutLocksIsInstalledAllTheSame) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir d;
  MakeDemo(d);
  Program traced = TracedVoskar(d, {"-o", "/dev/null", "-e", "inject=flock:error=ENOLCK"});
  TmuxSession t(traced);
  t.WaitForText("4) Quit");
  t.Type("2");
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  EXPECT_TRUE(d.Exists("DOOM.BAT"));
}

// ------------------------------------------------------ two runs at once

TEST_F(Safety, ASecondRunInTheDirectoryRefusesAndChangesNothing) {
  ScratchDir reference, d;
  MakeDemo(reference);
  MakeDemo(d);
  Choose(reference, "2");
  ForgetCommands();
  notes_.Write("hold-before", "1");
  TmuxSession first(Voskar(d));
  first.WaitForText("4) Quit");
  first.Type("2");
  first.WaitFor([&](const ScreenShot&) { return notes_.Exists("waiting"); }, "the first run", 60s);
  const std::vector<std::string> during = Contents(d);

  for (const char* key : {"2", "3"}) {
    TmuxSession second(Voskar(d));
    ScreenShot menu = second.WaitForText("4) Quit");
    EXPECT_TRUE(menu.BlankRows(6, 9)) << "a run under way is not one cut short" << menu;
    second.Type(std::string(key) == "3" ? "2" : key);
    ScreenShot s = second.WaitForExit(30s);
    EXPECT_EQ(s.ExitStatus(), 1) << s;
    EXPECT_EQ(s.Trimmed(2), "Another Voskar is installing or un-installing in this directory.")
        << s;
    EXPECT_EQ(s.Trimmed(3), "Nothing was changed. Start Voskar again when it has finished.");
    EXPECT_EQ(Contents(d), during);
    EXPECT_EQ(Commands().size(), 1u);
  }

  fs::remove(notes_ / "waiting");
  ScreenShot end = first.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  EXPECT_EQ(Contents(d), Contents(reference));
}

// A run started before another one changed the directory refuses too.
TEST_F(Safety, ARunStartedBeforeAnotherOneFinishedRefuses) {
  ScratchDir d;
  MakeDemo(d);
  TmuxSession late(Voskar(d));
  late.WaitForText("4) Quit");
  Choose(d, "2");
  const std::vector<std::string> installed = Contents(d);
  late.Type("2");  // its menu still offers the installation
  ScreenShot s = late.WaitForExit(30s);
  EXPECT_EQ(s.ExitStatus(), 1) << s;
  EXPECT_EQ(s.Trimmed(2), "The DOOM directory has changed since Voskar started.") << s;
  EXPECT_EQ(Contents(d), installed);
}

// ------------------------------------------------ case twins and links

TEST_F(Safety, CaseTwinsAreRefusedAtStartUpBeforeAnythingChanges) {
  struct Case {
    const char* twin;  // beside the fixture's own file
    const char* shown;
  } const cases[] = {
      {"doom.exe", "DOOM.EXE doom.exe"},    {"Doom.Wad", "DOOM.WAD Doom.Wad"},
      {"kq-0.wad", "KQ-0.WAD kq-0.wad"},    {"dehacked.exe", "DEHACKED.EXE dehacked.exe"},
      {"KQ-18.STR", "KQ-18.STR kq-18.str"}, {"Kq-11.Deh", "KQ-11.DEH Kq-11.Deh"},
      {"doom.bat", "DOOM.BAT doom.bat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twin);
    ScratchDir d;
    DoomDir{.version = 1, .backups = true}.MakeIn(d);
    d.Write("DOOM.BAT", "@ECHO OFF\r\n");
    d.Write(c.twin, "twin");
    const std::vector<std::string> before = Contents(d);
    ForgetCommands();
    TmuxSession t(Voskar(d));
    ScreenShot s = t.WaitForExit();
    EXPECT_EQ(s.ExitStatus(), 1) << s;
    EXPECT_EQ(s.Trimmed(1), "Checking Files and directory...");
    EXPECT_EQ(s.Trimmed(2), std::string("Files whose names differ only in case: ") + c.shown) << s;
    EXPECT_EQ(s.Trimmed(3),
              "DOS cannot tell them apart: keep one of them, then start Voskar again.");
    EXPECT_TRUE(t.BellRang());
    EXPECT_EQ(Contents(d), before);
    EXPECT_TRUE(Commands().empty());
  }
}

// A link planted at DOOM.BAT, or at the name its temporary once had, is
// replaced or left alone, never followed: the file it points to, anywhere,
// keeps its bytes and mode, and a dangling link's destination is not made.
TEST_F(Safety, LinksAtTheLauncherAreNeverFollowed) {
  struct Case {
    const char* label;
    const char* at;      // the planted link
    const char* points;  // to this, in the outside directory
  } const cases[] = {
      {"launcher_link_to_a_file", "DOOM.BAT", "precious"},
      {"dangling_launcher_link", "DOOM.BAT", "made-by-voskar"},
      {"link_at_the_old_temporary_name", ".~DOOM.BAT.tmp", "precious"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir outside, d;
    outside.Write("precious", "do not touch");
    ::chmod((outside / "precious").c_str(), 0600);
    MakeDemo(d);
    fs::create_symlink(outside / c.points, d / c.at);
    Choose(d, "2");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "DOOM.BAT")));
    EXPECT_EQ(d.Read("DOOM.BAT"), kBat);
    EXPECT_EQ(outside.Names(), std::vector<std::string>{"precious"});
    EXPECT_EQ(outside.Read("precious"), "do not touch");
    struct stat st {};
    ::stat((outside / "precious").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(d.Exists("VOSKAR.RUN"));
  }
}

}  // namespace
