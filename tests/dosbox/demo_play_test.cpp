// The demo played as a new user plays it, on a machine without a display:
// the installed mkdemo makes the directory, voskar installs with the
// stand-ins, and dosshell runs DOOM as the README says. The demo's DOOM is a
// real DOS program, run in DOSBox: it prints the line it was started with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosbox_support.h"
#include "tmux_session.h"

namespace {

using namespace dosboxtest;
using namespace std::chrono_literals;
using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;

const std::string kDoomSays = "DOOM demo stand-in (not the game), started with";
// What a new user's environment does not have: a display, and our settings.
const std::vector<std::string> kUnset = {
    "DISPLAY",       "WAYLAND_DISPLAY",    "SDL_VIDEODRIVER",  "COMSPEC",
    "VOSKAR_DOSBOX", "VOSKAR_DOS_TIMEOUT", "VOSKAR_DOS_WINDOW"};

// A user's session: the installed bin/ on PATH, no display, no settings of
// ours, a home and a temporary directory of its own.
struct UserSession {
  ScratchDir root;
  fs::path doom = root / "demo-doom";
  fs::path home = root / "home";
  fs::path tmp = root / "tmp";

  UserSession() {
    fs::create_directories(home);
    fs::create_directories(tmp);
  }
  Program Run(std::vector<std::string> argv) const {
    argv[0] = Installed(argv[0]);
    Program p(std::move(argv));
    p.In(doom).Env("PATH", PathWithInstalled()).Env("HOME", home.string());
    p.Env("TMPDIR", tmp.string());
    for (const std::string& name : kUnset) p.Unset(name);
    return p;
  }
  // The same for a program run with its output captured.
  Env Settings(std::vector<std::pair<std::string, std::string>> set = {}) const {
    set.emplace_back("PATH", PathWithInstalled());
    set.emplace_back("TMPDIR", tmp.string());
    set.emplace_back("HOME", home.string());
    return {set, kUnset};
  }
};

TEST(DemoPlay, TheDemosDoomPlaysBeforeAndAfterTheInstallation) {
  if (OnPath("dosbox").empty()) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot be run here";
  UserSession user;
  testsupport::RunResult made = testsupport::Run("mkdemo", {user.doom.string()}, user.root.Path());
  ASSERT_EQ(made.status, 0) << made.err;

  // Not installed: DOOM is DOOM.EXE itself, run without a window.
  Outcome bare = RunCaptured(user.doom, {Installed("dosshell"), "/C", "DOOM"}, user.Settings());
  EXPECT_EQ(bare.output, kDoomSays + " no arguments\n");
  EXPECT_EQ(bare.status, 0);

  {
    TmuxSession t(user.Run({"voskar"}));
    t.WaitForText("4) Quit");
    t.Type("2");
    ScreenShot end = t.WaitForExit(120s);
    ASSERT_EQ(end.ExitStatus(), 0) << end;
  }

  // Installed, as the README says it: DOOM.BAT would give DOOM a window, and
  // there is no display; that is said at once, before its pause, with the
  // setting that does without one.
  {
    TmuxSession t(user.Run({"dosshell", "/C", "DOOM"}));
    ScreenShot end = t.WaitForExit(60s);
    EXPECT_EQ(end.ExitStatus(), 1) << end;
    EXPECT_EQ(end.Trimmed(1), "No display for the DOSBox window of DOS program DOOMEXE.EXE") << end;
    EXPECT_EQ(end.Trimmed(2), "(VOSKAR_DOS_WINDOW=never runs DOS programs without a window)")
        << end;
    EXPECT_FALSE(end.Contains("Press any key")) << end;
  }
  // With that setting: the pause, a key, and the demo's DOOM with the
  // conversion's WADs.
  {
    TmuxSession t(user.Run({"dosshell", "/C", "DOOM"}).Env("VOSKAR_DOS_WINDOW", "never"));
    ScreenShot waiting = t.WaitForText("Press any key to continue");
    EXPECT_EQ(waiting.Trimmed(1), "To un-install Voskar TC, type Voskar at the DOS prompt");
    t.Type("x");
    ScreenShot played = t.WaitForExit(60s);
    EXPECT_EQ(played.ExitStatus(), 0) << played;
    int row = played.FindRow("Press any key to continue");
    ASSERT_NE(row, 0) << played;
    EXPECT_EQ(played.Trimmed(row + 1), kDoomSays + " -file kq-3.wad kq-2.wad kq-1.wad") << played;
  }
  EXPECT_EQ(Tree(user.tmp), std::vector<std::string>{});
  EXPECT_EQ(Tree(user.home), std::vector<std::string>{});
}

}  // namespace
