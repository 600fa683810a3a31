// An untouched demo DOOM directory taken to an installed conversion and back,
// with the project's own command interpreter and the stand-in tools, as a
// user would do it on a terminal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "doom_fixture.h"
#include "tmux_session.h"

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using voskartest::Bin;

namespace {

// COMSPEC is removed so that a value from the tester's environment cannot choose the interpreter.
// The stage directory comes first in PATH, so its tools win over others of the same name. An unset
// PATH counts as empty, since a string cannot be built from a null pointer.
Program Voskar(const ScratchDir& d) {
  std::string path =
      std::string(VOSKAR_STAGE_BIN) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  return Program({Bin("voskar")}).In(d.Path()).Unset("COMSPEC").Env("PATH", path);
}

// Runs one menu choice to its end and returns the last screen. A caller that passes menu also gets
// the screen from before the key, which shows the status the program found at start-up.
ScreenShot ChooseAndEnd(const ScratchDir& d, const char* key, ScreenShot* menu = nullptr) {
  TmuxSession t(Voskar(d));
  ScreenShot m = t.WaitForText("4) Quit");
  if (menu) *menu = m;
  t.Type(key);
  ScreenShot end = t.WaitForExit(std::chrono::seconds(60));
  EXPECT_EQ(end.ExitStatus(), 0) << end.Dump();
  return end;
}

}  // namespace

TEST(VoskarRoundTrip, InstallThenUninstallGivesBackTheSameGame) {
  for (const char* version : {"1.2", "1.666"}) {
    SCOPED_TRACE(version);
    ScratchDir d;
    std::string make =
        Bin("mkdemo") + " '" + d.Path().string() + "' --doom " + version + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The original bytes, kept to compare with after each half of the trip.
    const std::string exe = d.Read("DOOM.EXE"), wad = d.Read("DOOM.WAD");

    ScreenShot menu;
    ScreenShot installed = ChooseAndEnd(d, "2", &menu);
    // The version field is five cells wide, so "1.2" is expected with two blanks after it and
    // "1.666" with none.
    EXPECT_EQ(menu.Text(5, 30, 5),
              std::string(version) + std::string(5 - std::string(version).size(), ' '));
    // Colour 7 marks an item that can be chosen and 8 a dark one; after the installation this same
    // item is expected in 8.
    EXPECT_EQ(menu.Colours(13, 15, 20), std::string(20, '7'));
    EXPECT_TRUE(
        installed.Contains("Before you play Voskar TC, Take the time to read the VOSKAR.TXT file"))
        << installed.Dump();
    EXPECT_TRUE(installed.Contains("of its files"));
    EXPECT_FALSE(d.Exists("DOOM.EXE"));
    EXPECT_TRUE(d.Exists("DOOMEXE.EXE"));
    EXPECT_EQ(d.Read("DOOM.BAT").size(), 121u);
    // Both files must really differ now, or finding them equal at the end would prove nothing.
    EXPECT_NE(d.Read("DOOMEXE.EXE"), exe);
    EXPECT_NE(d.Read("DOOM.WAD"), wad);
    for (const std::string& f : voskartest::BackupFiles()) EXPECT_TRUE(d.Exists(f)) << f;

    ScreenShot again;
    ScreenShot removed = ChooseAndEnd(d, "3", &again);
    EXPECT_EQ(again.Text(4, 27, 10), "Installed.");
    EXPECT_EQ(again.Colours(15, 15, 23), std::string(23, '7'));
    EXPECT_EQ(again.Colours(13, 15, 20), std::string(20, '8'));
    EXPECT_TRUE(removed.Contains("Voskar TC should now be un-installed")) << removed.Dump();

    EXPECT_EQ(d.Read("DOOM.EXE"), exe);
    EXPECT_EQ(d.Read("DOOM.WAD"), wad);
    EXPECT_FALSE(d.Exists("DOOM.BAT"));
    EXPECT_FALSE(d.Exists("DOOMEXE.EXE"));
    // Un-installing leaves the backups in place, so the directory as a whole is not what it was,
    // only the game files.
    for (const std::string& f : voskartest::BackupFiles()) EXPECT_TRUE(d.Exists(f)) << f;
  }
}
