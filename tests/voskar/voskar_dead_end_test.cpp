// Directories users make with the game after a while, which no run may leave
// without a way out: a copy of DOOM.EXE under the name the installation
// gives it, the original DOOM.EXE or DOOM.WAD put back beside an installed
// conversion. Each ends installed or as it was within two runs, and a run
// that cannot finish is refused before it changes anything.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "safety_fixture.h"

using namespace safetytest;

namespace {

class DeadEnd : public Safety {
 protected:
  // The lines of a refusal, each on the row after the one before.
  static void ExpectLines(const ScreenShot& s, const std::vector<std::string>& lines) {
    int row = s.FindRow(lines.front());
    ASSERT_NE(row, 0) << s;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(s.Trimmed(row + static_cast<int>(i)), lines[i]) << s;
  }
  // A refused run: status 1, the lines, no command, nothing changed.
  void ExpectRefused(const ScratchDir& d, const char* key, const std::vector<std::string>& lines,
                     const std::vector<std::string>& args = {}) {
    ForgetCommands();
    const std::vector<std::string> before = Contents(d);
    ScreenShot s = Choose(d, key, 1, nullptr, args);
    ExpectLines(s, lines);
    EXPECT_TRUE(Commands().empty()) << s;
    EXPECT_EQ(Contents(d), before) << s;
  }
};

const std::vector<std::string> kDoomExeInTheWay = {
    "DOOMEXE.EXE is in the way: the installation has to give DOOM.EXE that name.",
    "Move DOOMEXE.EXE out of the DOOM directory, then start Voskar again.",
    "Nothing was changed.",
};

// A copy of DOOM.EXE named DOOMEXE.EXE: the installation could not move
// DOOM.EXE aside at its end, so it is refused at the key, /FORCE or not.
TEST_F(DeadEnd, ACopyNamedDoomexeRefusesTheInstallationBeforeItChangesAnything) {
  for (const char* force : {"", "/FORCE"}) {
    SCOPED_TRACE(force);
    ScratchDir d;
    MakeDemo(d);
    fs::copy_file(d / "DOOM.EXE", d / "DOOMEXE.EXE");
    std::vector<std::string> args;
    if (*force != '\0') args.push_back(force);
    ExpectRefused(d, "2", kDoomExeInTheWay, args);
    EXPECT_FALSE(d.Exists("VOSKAR.RUN"));
  }
}

// Installed, then the original DOOM.EXE copied back to play plain DOOM and
// DOOM.BAT deleted: key 2 is refused; once DOOMEXE.EXE is moved out as the
// refusal says, key 2 installs in one run.
TEST_F(DeadEnd, TheOriginalDoomExeBackBesideAnInstalledOneEndsInstalled) {
  ScratchDir installed, d, outside;
  MakeDemo(installed);
  MakeDemo(d);
  Choose(installed, "2");
  fs::copy_file(d / "DOOM.EXE", outside / "DOOM.EXE");
  Choose(d, "2");
  fs::copy_file(outside / "DOOM.EXE", d / "DOOM.EXE");
  fs::remove(d / "DOOM.BAT");
  ExpectRefused(d, "2", kDoomExeInTheWay);
  fs::rename(d / "DOOMEXE.EXE", outside / "DOOMEXE.EXE");
  ScreenShot end = Choose(d, "2");
  EXPECT_EQ(Contents(d), Contents(installed)) << end;
}

// An un-installation cut short after it deleted the second DOOM.EXE, which
// the user then copied back: its rename is refused with the file named, and
// once the file is moved out key 3 completes it.
TEST_F(DeadEnd, ADoomExeBackInTheWayOfTheUninstallationIsRefusedAndThenCompleted) {
  ScratchDir undone, d, outside;
  MakeDemo(undone);
  MakeDemo(d);
  Choose(undone, "2");
  Choose(undone, "3");
  fs::copy_file(d / "DOOM.EXE", outside / "DOOM.EXE");
  Choose(d, "2");
  fs::copy_file(outside / "DOOM.EXE", d / "DOOM.EXE");
  ForgetCommands();
  notes_.Write("hold-before", "3");  // after del DOOM.BAT and Del DOOM.EXE, before ren
  PressAndKill(d, "3");
  fs::copy_file(outside / "DOOM.EXE", d / "DOOM.EXE");
  ExpectRefused(d, "3",
                {"DOOM.EXE is in the way: the un-installation has to give DOOMEXE.EXE that name.",
                 "Move DOOM.EXE out of the DOOM directory, then start Voskar again.",
                 "Nothing was changed."});
  fs::remove(d / "DOOM.EXE");
  ScreenShot end = Choose(d, "3");
  EXPECT_EQ(Contents(d), Contents(undone)) << end;
}

}  // namespace

namespace {

// Installed, then the original DOOM.WAD put back from a backup: every
// graphic the un-installation puts back is there already, and key 3 ends in
// one run.
TEST_F(DeadEnd, TheOriginalDoomWadPutBackIsUninstalledInOneRun) {
  ScratchDir undone, d, outside;
  MakeDemo(undone);
  MakeDemo(d);
  Choose(undone, "2");
  Choose(undone, "3");
  fs::copy_file(d / "DOOM.WAD", outside / "DOOM.WAD");
  Choose(d, "2");
  fs::copy_file(outside / "DOOM.WAD", d / "DOOM.WAD", fs::copy_options::overwrite_existing);
  ScreenShot end = Choose(d, "3");
  EXPECT_EQ(Contents(d), Contents(undone)) << end;
}

// The record of the installation can only prove a step: kept, gone, garbled,
// stale or a link, the main screen and both runs end as they do with it.
TEST_F(DeadEnd, TheRecordOfTheInstallationNeverChangesTheScreenOrARun) {
  struct Case {
    const char* label;
    std::function<void(const ScratchDir&, const ScratchDir&)> spoil;
  } const cases[] = {
      {"kept", [](const ScratchDir&, const ScratchDir&) {}},
      {"gone", [](const ScratchDir& d, const ScratchDir&) { fs::remove(d / ".VOSKAR.INS"); }},
      {"garbled",
       [](const ScratchDir& d, const ScratchDir&) { d.Write(".VOSKAR.INS", "\x01\x02\r\nAFTER"); }},
      {"stale",
       [](const ScratchDir& d, const ScratchDir&) {
         d.Write(".VOSKAR.INS", "BEFORE DOOM.WAD 0\r\nAFTER DOOM.WAD 1\r\nAFTER DOOM.EXE 2\r\n");
       }},
      {"link_outside",
       [](const ScratchDir& d, const ScratchDir& outside) {
         fs::rename(d / ".VOSKAR.INS", outside / "record");
         fs::create_symlink(outside / "record", d / ".VOSKAR.INS");
       }},
  };
  ScratchDir undone, installed;
  MakeDemo(undone);
  MakeDemo(installed);
  Choose(undone, "2");
  Choose(undone, "3");
  Choose(installed, "2");
  ScreenShot reference_menu;
  {
    TmuxSession t(Voskar(installed));
    reference_menu = t.WaitForText("4) Quit");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir d, outside;
    MakeDemo(d);
    Choose(d, "2");
    ASSERT_TRUE(fs::exists(d / ".VOSKAR.INS"));
    c.spoil(d, outside);
    ScreenShot menu;
    ScreenShot end = Choose(d, "3", 0, &menu);
    for (int row = 1; row <= menu.Rows(); ++row)
      EXPECT_EQ(menu.Trimmed(row), reference_menu.Trimmed(row)) << menu;
    EXPECT_EQ(menu.Colours(13, 15, 2), reference_menu.Colours(13, 15, 2));
    EXPECT_EQ(menu.Colours(15, 15, 2), reference_menu.Colours(15, 15, 2));
    std::vector<std::string> left;
    for (const std::string& f : Contents(d))
      if (f.rfind(".VOSKAR.INS ->", 0) != 0) left.push_back(f);
    EXPECT_EQ(left, Contents(undone)) << end;
    Choose(d, "2");
    Choose(d, "3");
  }
}

}  // namespace

namespace {

// While the record tells of a run cut short, exactly the keys row 7 names
// act and their items are lit; the other key says why on row 7 and changes
// nothing; a file the rest of the run needs that is gone is named there.
TEST_F(DeadEnd, ARunCutShortLightsExactlyTheKeysRow7Names) {
  struct Case {
    const char* label;
    bool uninstall;
    int cut;             // the command after which the run is killed
    const char* remove;  // a file then deleted, or nullptr
    const char* row7;    // the line of the next start
    bool item2_lit, item3_lit;
    const char* key_refused;  // the key that does not act, or nullptr
    const char* why;          // what row 7 says then
  } const cases[] = {
      {"installation", false, 13, nullptr,
       "The last installation did not finish: press 2 to complete it, 3 to undo it.", true, true,
       nullptr, nullptr},
      {"un_installation", true, 1, nullptr,
       "The last un-installation did not finish: press 3 to complete it.", false, true, "2",
       "Voskar TC cannot be installed: the last un-installation did not finish."},
      {"un_installation_without_a_backup", true, 1, "KQ-12.GIF",
       "The last un-installation did not finish: KQ-12.GIF is missing.", false, false, "2",
       "Voskar TC cannot be installed: the last un-installation did not finish."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir d, outside;
    MakeDemo(d);
    if (c.uninstall) Choose(d, "2");
    ForgetCommands();
    notes_.Write("hold-after", std::to_string(c.cut));
    PressAndKill(d, c.uninstall ? "3" : "2");
    if (c.remove) fs::rename(d / c.remove, outside / c.remove);
    const std::vector<std::string> before = Contents(d);
    {
      TmuxSession t(Voskar(d));
      ScreenShot menu = t.WaitForText("4) Quit");
      EXPECT_EQ(menu.Trimmed(7), c.row7) << menu;
      EXPECT_EQ(menu.Colours(13, 15, 2), c.item2_lit ? "77" : "88") << menu;
      EXPECT_EQ(menu.Colours(15, 15, 2), c.item3_lit ? "77" : "88") << menu;
      if (c.key_refused) {
        t.Type(c.key_refused);
        ScreenShot why = t.WaitFor([&](const ScreenShot& s) { return s.Trimmed(7) == c.why; },
                                   "row 7 to say why");
        EXPECT_EQ(why.Trimmed(13), menu.Trimmed(13)) << why;
      }
      t.Type("4");
      t.WaitForExit();
    }
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Contents(d), before);
    // Put back what is missing: the key row 7 names finishes the run.
    if (c.remove) fs::rename(outside / c.remove, d / c.remove);
    Choose(d, c.uninstall ? "3" : "2");
    EXPECT_FALSE(d.Exists("VOSKAR.RUN"));
  }
}

}  // namespace

namespace {

// A DOOM.BAT of the user's that the launcher replaced: an installation cut
// short after the launcher was written (killed as it goes to keep its
// record) is undone with the user's file back, byte for byte; one that ends
// leaves no copy behind.
TEST_F(DeadEnd, TheUsersDoomBatIsPutBackByTheUndo) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string own = "@echo my own way to start DOOM\r\nDOOM -warp 1 1\r\n";
  ScratchDir untouched, d;
  MakeDemo(untouched);
  MakeDemo(d);
  untouched.Write("DOOM.BAT", own);
  d.Write("DOOM.BAT", own);
  // Killed at its first look at the record of the installation, which
  // comes after the launcher is proven.
  Program traced =
      TracedVoskar(d, {"-o", "/dev/null", "-P", ".VOSKAR.INS", "-e", "inject=all:signal=SIGKILL"});
  {
    TmuxSession t(traced);
    t.WaitForText("4) Quit");
    t.Type("2");
    t.WaitForExit(60s);
  }
  ASSERT_TRUE(d.Exists("VOSKAR.RUN"));
  ASSERT_NE(d.Read("DOOM.BAT"), own) << "the launcher was written";
  ForgetCommands();
  ExpectKey3Undoes(d, untouched);
  EXPECT_EQ(d.Read("DOOM.BAT"), own);

  ScratchDir installed;
  MakeDemo(installed);
  installed.Write("DOOM.BAT", own);
  Choose(installed, "2");
  EXPECT_EQ(installed.Read("DOOM.BAT"), kBat);
  for (const std::string& name : installed.Names())
    EXPECT_EQ(name.find(".before"), std::string::npos);
}

}  // namespace

namespace {

// A tool killed half way through rewriting DOOM.WAD or DOOM.EXE in place
// (here: the file cut to half its length after the command, and the run
// killed before the step is proven) leaves a file no command can mend. The
// copy each run keeps before its first change to each file gives it back:
// an installation undone, byte for byte; an installation or an
// un-installation completed, from the copy again with every step on that
// file since run again.
TEST_F(DeadEnd, AFileAToolLeftHalfWrittenIsUndoneOrCompletedFromItsCopy) {
  struct Case {
    const char* label;
    bool uninstall;  // cut in the un-installation, else in the installation
    int command;     // the command whose file is cut, counted from the run's first
    const char* file;
    const char* key;  // 2 completes an installation, 3 undoes it or completes the other
  } const cases[] = {
      {"install_doom_wad_undone", false, 13, "DOOM.WAD", "3"},
      {"install_doom_wad_completed", false, 13, "DOOM.WAD", "2"},
      {"install_doom_exe_undone", false, 3, "DOOM.EXE", "3"},
      {"install_doom_exe_completed", false, 3, "DOOM.EXE", "2"},
      {"uninstall_doom_exe_patch", true, 3, "DOOM.EXE", "3"},
      {"uninstall_doom_exe_strings", true, 4, "DOOM.EXE", "3"},
      {"uninstall_doom_wad_first", true, 5, "DOOM.WAD", "3"},
      {"uninstall_doom_wad_last", true, 10, "DOOM.WAD", "3"},
  };
  ScratchDir untouched, installed, uninstalled;
  MakeDemo(untouched);
  MakeDemo(installed);
  MakeDemo(uninstalled);
  Choose(installed, "2");
  Choose(uninstalled, "2");
  Choose(uninstalled, "3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir d;
    MakeDemo(d);
    if (c.uninstall) Choose(d, "2");
    ForgetCommands();
    // The wrapper runs the snippet after the command, then holds there.
    notes_.Write("after-" + std::to_string(c.command),
                 std::string("truncate -s $(( $(stat -c %s ") + c.file + ") / 2 )) " + c.file +
                     "\necho \"$k\" > \"$notes/hold-cut\"; hold hold-cut\n");
    const std::string cut_from = c.uninstall ? "3" : "2";
    PressAndKill(d, cut_from.c_str());
    if (!c.uninstall && *c.key == '3') {
      ExpectKey3Undoes(d, untouched);
    } else {
      ScreenShot menu;
      ScreenShot end = Choose(d, c.key, 0, &menu);
      EXPECT_EQ(menu.Trimmed(7), c.uninstall ? kUninstalling : kInstalling) << menu;
      EXPECT_EQ(Contents(d), Contents(c.uninstall ? uninstalled : installed)) << end;
    }
    for (const std::string& name : d.Names())
      EXPECT_EQ(name.find(".before"), std::string::npos) << name;
  }
}

}  // namespace
