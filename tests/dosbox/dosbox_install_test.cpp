// The installed voskar installs the conversion with DOS tools, through its own
// command interpreter and DOSBox, on a terminal; DOOM.BAT then starts a DOS
// DOOM with the conversion's WADs; and the un-installation gives DOOM back.
// The tools and DOOM are small DOS stand-ins (dos/) that note their calls in
// CALLS.LOG and make the files that the installer relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ascii.h"
#include "conversion.h"
#include "doom_versions.h"
#include "dosbox_support.h"
#include "tmux_session.h"

namespace {

using namespace dosboxtest;
using namespace std::chrono_literals;
using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;

std::set<std::string> UpperNames(const ScratchDir& d) {
  std::set<std::string> names;
  for (const std::string& name : d.Names()) names.insert(dos::UpperAscii(name));
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// As the user runs them: COMSPEC unset, the installed bin/ on PATH; a home of
// their own.
Program Installed(const ScratchDir& d, const ScratchDir& home, std::vector<std::string> argv) {
  argv[0] = dosboxtest::Installed(argv[0]);
  return Program(std::move(argv))
      .In(d.Path())
      .Unset("COMSPEC")
      .Unset("VOSKAR_DOSBOX")
      .Unset("VOSKAR_DOS_TIMEOUT")
      .Env("PATH", PathWithInstalled())
      .Env("HOME", home.Path().string());
}

ScreenShot ChooseAndEnd(const ScratchDir& d, const ScratchDir& home, const char* key) {
  TmuxSession t(Installed(d, home, {"voskar"}));
  t.WaitForText("4) Quit");
  t.Type(key);
  ScreenShot end = t.WaitForExit(120s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  return end;
}

// The row holding the text, then the row after it holding the next.
void ExpectFollows(const ScreenShot& s, const std::string& first, const std::string& next) {
  int row = s.FindRow(first);
  ASSERT_NE(row, 0) << first << "\n" << s;
  EXPECT_EQ(s.Trimmed(row + 1), next) << s;
}

const std::vector<std::string> kGraphics[] = {
    {"ceil4_2", "kq-12.gif", "kq-5.gif"}, {"sflr6_4", "kq-13.gif", "kq-6.gif"},
    {"sflr7_1", "kq-14.gif", "kq-7.gif"}, {"sflr7_4", "kq-15.gif", "kq-8.gif"},
    {"gate1", "kq-16.gif", "kq-9.gif"},   {"floor1_1", "kq-17.gif", "kq-10.gif"},
};

TEST(DosboxInstall, InstallPlayAndUninstallWithDosTools) {
  SKIP_WITHOUT_DOS();
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot be run here";
  ScratchDir d, home;
  MakeDoomDirectory(d.Path());
  const std::string exe = d.Read("DOOM.EXE");
  const std::set<std::string> untouched = UpperNames(d);

  // Installing.
  ScreenShot installed = ChooseAndEnd(d, home, "2");
  std::vector<std::string> calls = {"DEHACKED -save KQ-11.DEH", "DEHACKED -load KQ-4.DEH",
                                    "DMADDS KQ-0.wad kq-1.wad"};
  for (const auto& g : kGraphics) calls.push_back("DMGRAPH " + g[0] + " -e " + g[1]);
  for (const auto& g : kGraphics) calls.push_back("DMGRAPH " + g[0] + " -s " + g[2]);
  EXPECT_EQ(Lines(d.Read("CALLS.LOG")), calls);

  std::set<std::string> made = untouched;
  made.erase("DOOM.EXE");
  for (const char* f :
       {".VOSKAR.INS", "DOOMEXE.EXE", "DOOM.BAT", "CALLS.LOG", "KQ-1.WAD", "KQ-11.DEH", "KQ-12.GIF",
        "KQ-13.GIF", "KQ-14.GIF", "KQ-15.GIF", "KQ-16.GIF", "KQ-17.GIF"})
    made.insert(f);
  EXPECT_EQ(UpperNames(d), made);
  // Patched by the tools (DeHackEd turns over one bit, kelpo writes one
  // record), the same length.
  EXPECT_NE(d.Read("DOOMEXE.EXE"), exe);
  EXPECT_EQ(d.Read("DOOMEXE.EXE").size(), exe.size());
  EXPECT_EQ(d.Read("DOOM.BAT").size(), 121u);

  // What the tools said is on the screen, and the installer's own lines follow
  // the last of it. DMADDS writes to the DOS screen, the others to standard
  // output.
  EXPECT_TRUE(installed.Contains("DMADDS: kq-1.wad made from KQ-0.wad")) << installed;
  EXPECT_TRUE(installed.Contains("DMGRAPH: ceil4_2 extracted to kq-12.gif")) << installed;
  ExpectFollows(installed, "DMGRAPH: floor1_1 replaced by kq-10.gif",
                "Before you play Voskar TC, Take the time to read the VOSKAR.TXT file");
  EXPECT_TRUE(installed.Contains("of its files"));

  // Playing: DOOM.BAT waits for a key, then starts DOOM without a window here.
  {
    TmuxSession t(Installed(d, home, {"dosshell", "/C", "DOOM"}).Env("VOSKAR_DOS_WINDOW", "never"));
    ScreenShot waiting = t.WaitForText("Press any key to continue");
    EXPECT_EQ(waiting.Trimmed(1), "To un-install Voskar TC, type Voskar at the DOS prompt");
    EXPECT_EQ(Lines(d.Read("CALLS.LOG")).size(), calls.size()) << "DOOM ran before the key";
    t.Type("x");
    ScreenShot played = t.WaitForExit(60s);
    EXPECT_EQ(played.ExitStatus(), 0) << played;
    ExpectFollows(played, "Press any key to continue", "DOOM stand-in ran");
  }
  calls.push_back("DOOM -file kq-3.wad kq-2.wad kq-1.wad");
  EXPECT_EQ(Lines(d.Read("CALLS.LOG")), calls);

  // Un-installing.
  ScreenShot removed = ChooseAndEnd(d, home, "3");
  calls.push_back("DEHACKED -load KQ-11.DEH");
  for (const auto& g : kGraphics) calls.push_back("DMGRAPH " + g[0] + " -s " + g[1]);
  EXPECT_EQ(Lines(d.Read("CALLS.LOG")), calls);
  ExpectFollows(removed, "DMGRAPH: floor1_1 replaced by kq-17.gif",
                "Voskar TC should now be un-installed");

  made.erase("DOOMEXE.EXE");
  made.erase("DOOM.BAT");
  made.erase(".VOSKAR.INS");
  made.insert("DOOM.EXE");
  EXPECT_EQ(UpperNames(d), made);
  EXPECT_EQ(d.Read("DOOM.EXE"), exe);
  EXPECT_EQ(home.Names(), std::vector<std::string>{});
}

// The DOS tools of an installation run in one DOSBox, started with the first
// of them and ended with voskar: nothing of it is left when voskar has gone.
TEST(DosboxInstall, OneDosBoxServesTheWholeRun) {
  SKIP_WITHOUT_DOS();
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot be run here";
  ScratchDir d, home, tools, tmp;
  MakeDoomDirectory(d.Path());
  // A DOSBox that notes every start.
  tools.Write("dosbox", "#!/bin/sh\necho started >> '" + (tools / "STARTS").string() + "'\nexec '" +
                            OnPath("dosbox") + "' \"$@\"\n");
  fs::permissions(tools / "dosbox", fs::perms::owner_all);
  for (const char* key : {"2", "3"}) {
    SCOPED_TRACE(key);
    fs::remove(tools / "STARTS");
    ScreenShot end;
    {
      TmuxSession t(Installed(d, home, {"voskar"})
                        .Env("VOSKAR_DOSBOX", (tools / "dosbox").string())
                        .Env("TMPDIR", tmp.Path().string()));
      t.WaitForText("4) Quit");
      t.Type(key);
      end = t.WaitForExit(120s);
    }
    EXPECT_EQ(end.ExitStatus(), 0) << end;
    // The wrapper's lines end in a line feed alone.
    const std::string starts = tools.Read("STARTS");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts << end;
    EXPECT_EQ(Tree(tmp.Path()), std::vector<std::string>{});
    // DOSBox's command line names its configuration in the session.
    EXPECT_EQ(ProcessesMentioning((tmp / "dosshell-session").string()), std::vector<int>{});
  }
  std::string now = d.Read("DOOM.EXE"), was = DoomExecutable();
  auto differ = std::mismatch(now.begin(), now.end(), was.begin(), was.end());
  EXPECT_TRUE(now == was) << "DOOM.EXE differs from byte " << (differ.first - now.begin())
                          << " on, " << now.size() << " bytes for " << was.size();
}

}  // namespace
