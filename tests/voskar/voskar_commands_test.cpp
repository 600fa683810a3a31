// The command lines of the installation and the un-installation, in order,
// as a recording interpreter named by COMSPEC receives them, and the screen
// they leave behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "doom_fixture.h"
#include "recording_shell.h"
#include "run.h"
#include "tmux_session.h"

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using voskartest::Bin;
using voskartest::DoomDir;

namespace {

using testsupport::Lines;

// Records how it was started: the number of arguments, the first, the line;
// makes the backup a backup command names, as the tools do.
const testsupport::RecordingShell kRecorder{.record = "'%s|%s|%s\\n' \"$#\" \"$1\" \"$2\""};

// Builds the six DmGraph lines in the fixed order of kLumps. The option and the backups flag are
// independent: the tests pass "-e" with true to expect the backups taken, "-s" with false for the
// new graphics stored, and "-s" with true for the backups stored again.
std::vector<std::string> Graphics(const char* option, bool backups) {
  static const char* const kLumps[] = {"ceil4_2", "sflr6_4", "sflr7_1",
                                       "sflr7_4", "gate1",   "floor1_1"};
  std::vector<std::string> out;
  for (int i = 0; i < 6; ++i) {
    // Backups are numbered 12 to 17 and new graphics 5 to 10, in the same lump order. For i = 3,
    // sflr7_4, that gives kq-15.gif as the backup and kq-8.gif as the new graphic.
    int gif = backups ? 12 + i : 5 + i;
    out.push_back(std::string("DmGraph ") + kLumps[i] + " " + option + " kq-" +
                  std::to_string(gif) + ".gif");
  }
  return out;
}

// Flattens the parts in the order given, so an expected run reads as a list of its stages. The
// result is compared whole, which makes a missing, extra or swapped command fail the test.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compared byte for byte with DOOM.BAT, so the CR LF line ends, the last one included, are part of
// what is expected.
const std::string kBat =
    "@ECHO OFF\r\n"
    "echo To un-install Voskar TC, type Voskar at the DOS prompt\r\n"
    "pause\r\n"
    "DOOMEXE -file kq-3.wad kq-2.wad kq-1.wad\r\n";

struct Outcome {
  std::vector<std::string> commands;
  ScreenShot screen;
};

// Runs voskar in d with one menu key and returns once the program has ended. It suits only keys
// that end the run with status 0; tests where the key is ignored or the run fails drive their own
// session.
Outcome Choose(const ScratchDir& d, const char* key, std::vector<std::string> args = {}) {
  kRecorder.WriteIn(d, "rec.sh");
  args.insert(args.begin(), Bin("voskar"));
  TmuxSession t(Program(args).In(d.Path()).Env("COMSPEC", (d / "rec.sh").string()));
  // The key is sent only once the menu is on the screen.
  t.WaitForText("4) Quit");
  t.Type(key);
  Outcome r;
  r.screen = t.WaitForExit();
  EXPECT_EQ(r.screen.ExitStatus(), 0) << r.screen.Dump();
  // Without a log the list stays empty, so a run that started no command is reported as such and
  // not as a failed read.
  for (std::string& l : Lines(d.Exists("commands.log") ? d.Read("commands.log") : "")) {
    // For "del DOOM.BAT" the recorder logs "2|/C|del DOOM.BAT"; the first five characters are
    // checked here and the rest is kept as the command.
    EXPECT_EQ(l.substr(0, 5), "2|/C|") << "the interpreter gets exactly /C and the line";
    r.commands.push_back(l.substr(5));
  }
  return r;
}

}  // namespace

// Both versions save the original patch before loading the new one, and take the graphics' backups
// before storing over them. Only version 1 has the Kelpo step.
TEST(VoskarInstall, FirstInstallOfEachVersion) {
  struct Case {
    int version;
    std::vector<std::string> patch;
  } const cases[] = {
      {1, {"Dehacked -save KQ-11.DEH", "Dehacked -load KQ-4.DEH", "Kelpo kq-18.str"}},
      {2, {"Dehacked -save KQ-11.DEH", "Dehacked -load KQ-19.DEH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ScratchDir d;
    DoomDir{.version = c.version}.MakeIn(d);
    Outcome r = Choose(d, "2");
    EXPECT_EQ(r.commands, Join({c.patch,
                                {"DmAdds KQ-0.wad kq-1.wad"},
                                Graphics("-e", true),
                                Graphics("-s", false),
                                {"ren DOOM.EXE DOOMEXE.EXE"}}));
    // None of the recorded commands writes DOOM.BAT, so this checks what voskar writes itself.
    EXPECT_EQ(d.Read("DOOM.BAT"), kBat);
    // The closing lines follow what the commands printed.
    std::size_t n = r.commands.size();
    // Row 1 holds the heading, so command k reports on row k + 1. Version 1 has 17 commands: the
    // rename is on row 18, the closing lines on rows 19 to 21 and the cursor on row 22.
    EXPECT_EQ(r.screen.Trimmed(1), "Installing...");
    EXPECT_EQ(r.screen.Trimmed(static_cast<int>(n) + 1), "ran ren DOOM.EXE DOOMEXE.EXE");
    EXPECT_EQ(r.screen.Trimmed(static_cast<int>(n) + 2),
              "Before you play Voskar TC, Take the time to read the VOSKAR.TXT file");
    EXPECT_EQ(r.screen.Trimmed(static_cast<int>(n) + 3),
              "IMPORTANT - Make sure you un-install Voskar TC before you delete *any*");
    EXPECT_EQ(r.screen.Trimmed(static_cast<int>(n) + 4), "of its files");
    EXPECT_EQ(r.screen.CursorRow(), static_cast<int>(n) + 5);
  }
}

TEST(VoskarInstall, RepeatedInstallKeepsTheFirstBackupsAndRewritesTheLauncher) {
  ScratchDir d;
  DoomDir{.version = 1, .installed = true, .backups = true}.MakeIn(d);
  d.Write("DOOM.BAT", "something else entirely\r\n");
  Outcome r = Choose(d, "2", {"/FORCE"});  // item 2 is dark once installed
  // The -save, DmAdds and -e lines of a first installation are absent; taking the backups again
  // would replace the originals with converted data.
  EXPECT_EQ(r.commands, Join({{"Dehacked -load KQ-4.DEH", "Kelpo kq-18.str"},
                              Graphics("-s", false),
                              {"ren DOOM.EXE DOOMEXE.EXE"}}));
  EXPECT_EQ(d.Read("DOOM.BAT"), kBat);
  // The four lines take 11 + 61 + 7 + 42 bytes, line ends included.
  EXPECT_EQ(d.Read("DOOM.BAT").size(), 121u);
  // The whole screen is compared, which also proves that the "Before you play" line of a first
  // installation is not printed here.
  EXPECT_EQ(
      r.screen.PlainText(), "Installing...\n" + [&] {
        std::string s;
        for (const std::string& c : r.commands) s += "ran " + c + "\n";
        return s;
      }() + "IMPORTANT - Make sure you un-install Voskar TC before you delete *any*\nof its files");
}

TEST(VoskarInstall, UnknownVersionForcedPatchesNothingButDoesTheRest) {
  ScratchDir d;
  DoomDir{.version = 0}.MakeIn(d);
  // The switch is in lower case here and in capitals in the other tests, so both spellings must
  // work.
  Outcome r = Choose(d, "2", {"/force"});
  EXPECT_EQ(r.commands, Join({{"DmAdds KQ-0.wad kq-1.wad"},
                              Graphics("-e", true),
                              Graphics("-s", false),
                              {"ren DOOM.EXE DOOMEXE.EXE"}}));
  EXPECT_EQ(d.Read("DOOM.BAT"), kBat);
}

TEST(VoskarInstall, DarkInstallItemStartsNothing) {
  ScratchDir d;
  DoomDir{.version = 1, .conversion = false}.MakeIn(d);  // CanInstall false
  kRecorder.WriteIn(d, "rec.sh");
  // Choose would not do here: it waits for the program to end after one key, and an ignored key
  // leaves the menu up.
  TmuxSession t(Program({Bin("voskar")}).In(d.Path()).Env("COMSPEC", (d / "rec.sh").string()));
  t.WaitForText("4) Quit");
  t.Type("2");
  t.Type("1");  // still at the menu: the help page comes
  t.WaitForText("Press a Key");
  // The x leaves the help page and the 4 then quits from the menu.
  t.Type("x4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
  EXPECT_FALSE(d.Exists("commands.log"));
  EXPECT_FALSE(d.Exists("DOOM.BAT"));
}

// "Del DOOM.EXE" is expected only when both executables exist, and comes before the rename that
// needs that name free. The graphics come back from the backups, kq-12 to kq-17.
TEST(VoskarUninstall, CommandLinesByVersionAndExecutables) {
  struct Case {
    const char* what;
    int version;
    bool both_executables;
    std::vector<std::string> lines;
  } const cases[] = {
      {"1.2, both executables", 1, true,
       Join({{"del DOOM.BAT", "Del DOOM.EXE", "ren DOOMEXE.EXE DOOM.EXE",
              "Dehacked -load KQ-11.DEH", "Kelpo kq-20.str"},
             Graphics("-s", true)})},
      {"1.666", 2, false,
       Join({{"del DOOM.BAT", "ren DOOMEXE.EXE DOOM.EXE", "Dehacked -load KQ-11.DEH"},
             Graphics("-s", true)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    DoomDir{.version = c.version, .installed = true, .backups = true}.MakeIn(d);
    if (c.both_executables) d.Write("DOOM.EXE", voskartest::Executable(c.version));
    Outcome r = Choose(d, "3");
    EXPECT_EQ(r.commands, c.lines);
    // Unlike the installation there is no heading, so command k reports on row k: with 11 commands
    // the closing line is on row 12 and the cursor on row 13.
    int n = static_cast<int>(c.lines.size());
    EXPECT_EQ(r.screen.Trimmed(n), "ran " + c.lines.back());
    EXPECT_EQ(r.screen.Trimmed(n + 1), "Voskar TC should now be un-installed");
    EXPECT_EQ(r.screen.CursorRow(), n + 2);
  }
}

TEST(VoskarUninstall, ForcedOnANotInstalledDirectoryRunsEveryStep) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  Outcome r = Choose(d, "3", {"/FORCE"});
  EXPECT_EQ(r.commands, Join({{"del DOOM.BAT", "ren DOOMEXE.EXE DOOM.EXE",
                               "Dehacked -load KQ-11.DEH", "Kelpo kq-20.str"},
                              Graphics("-s", true)}));
}

TEST(VoskarCommands, InterpreterThatCannotStartEndsWithTheErrorReport) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(
      Program({Bin("voskar")}).In(d.Path()).Env("COMSPEC", (d / "no-such-shell").string()));
  t.WaitForText("4) Quit");
  t.Type("2");
  t.WaitForText("Press any key to return to system");
  // Keys typed during the short pause before the wait are thrown away: press
  // until one is taken, however long the pause lasts on this machine.
  auto give_up = std::chrono::steady_clock::now() + ptytest::kDefaultTimeout;
  while (!t.Screen().Ended() && std::chrono::steady_clock::now() < give_up) t.Type("x");
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.ExitStatus(), 255);
  EXPECT_EQ(s.Trimmed(1), "Installing...");
  // Only the first 47 characters, up to "at add", are compared; whatever follows on that row is
  // left open.
  EXPECT_EQ(s.Trimmed(2).substr(0, 47), "Illegal function call in module VOSKAR   at add");
  // The key ends the report's line: the shell's prompt starts a line of its
  // own. A key typed after the one taken may be echoed there once voskar has
  // given the terminal back, and nothing else.
  EXPECT_EQ(s.Trimmed(3), "Press any key to return to system");
  EXPECT_EQ(s.CursorRow(), 4) << s;
  std::string echoed = s.Trimmed(4);
  // An empty row passes as well, since nothing other than x is found in it.
  EXPECT_EQ(echoed.find_first_not_of('x'), std::string::npos) << s;
  // Columns count from 1: with three echoed keys the cursor stands in column 4, with none in
  // column 1.
  EXPECT_EQ(s.CursorCol(), 1 + static_cast<int>(echoed.size())) << s;
  // The run stopped at its first command, so the launcher must not have been written.
  EXPECT_FALSE(d.Exists("DOOM.BAT"));
}
