// voskar on the terminals people have: the sizes, a resize at any time, a
// terminal too small for the screen, Alt and other keys the menu ignores,
// NO_COLOR and TERM=dumb. The screen buffer is 80x25 whatever the terminal;
// what a person sees is checked in tmux, with an interpreter whose commands
// print more lines than a screen holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "doom_fixture.h"
#include "help_page.h"
#include "main_screen.h"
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

// Says at length what it was asked (four lines a command) and keeps a list of
// the command lines beside itself; makes the backup a backup command names,
// as the tools do.
const testsupport::RecordingShell kTalker{.say = "for i in 1 2 3 4; do echo \"$2 ($i)\"; done"};

struct Size {
  int cols, rows;
};
const Size kSizes[] = {{80, 25}, {80, 24}, {80, 40}, {132, 50}};

std::string Name(Size s) {
  return std::to_string(s.cols) + "x" + std::to_string(s.rows);
}

// The main screen of a directory that can be installed (DOOM 1.2 or 1.666),
// row by row, trailing blanks trimmed.
std::vector<std::string> MainScreen(int version) {
  std::vector<std::string> rows =
      voskartest::ScreenRows(voskartest::MainScreenTexts(false, version, '7', '8'));
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  return rows;
}

const std::vector<std::string>& kHelp = voskartest::HelpPage();

// Rows 1.. hold these texts, every other row of the terminal is blank, and the
// cursor is at the row given, column 1.
bool IsPage(const ScreenShot& s, const std::vector<std::string>& rows, int cursor_row) {
  for (int r = 1; r <= s.Rows(); ++r)
    if (s.Trimmed(r) != (r <= static_cast<int>(rows.size()) ? rows[r - 1] : "")) return false;
  return s.CursorRow() == cursor_row && s.CursorCol() == 1;
}

// Waits for the whole page, not only a part of it: a page being drawn, or the
// old picture a terminal keeps after a resize, is not the page.
ScreenShot WaitForPage(TmuxSession& t, const std::vector<std::string>& rows, int cursor_row,
                       const std::string& what) {
  return t.WaitFor([&](const ScreenShot& s) { return IsPage(s, rows, cursor_row); }, what);
}

ScreenShot WaitForMainScreen(TmuxSession& t, int version) {
  return WaitForPage(t, MainScreen(version), 24, "main screen");
}
ScreenShot WaitForHelp(TmuxSession& t) {
  return WaitForPage(t, kHelp, 15, "help page");
}

void ExpectPage(const ScreenShot& s, const std::vector<std::string>& rows, int cursor_row) {
  for (int r = 1; r <= s.Rows(); ++r) {
    std::string want = r <= static_cast<int>(rows.size()) ? rows[r - 1] : "";
    EXPECT_EQ(s.Trimmed(r), want) << "row " << r << "\n" << s.Dump();
  }
  EXPECT_EQ(s.CursorRow(), cursor_row);
  EXPECT_EQ(s.CursorCol(), 1);
}

void ExpectMainScreen(const ScreenShot& s, int version) {
  ExpectPage(s, MainScreen(version), 24);
  for (const voskartest::ScreenText& t : voskartest::MainScreenTexts(false, version, '7', '8'))
    EXPECT_EQ(s.Colours(t.row, t.col, static_cast<int>(t.text.size())),
              std::string(t.text.size(), t.colour))
        << "colour of \"" << t.text << "\"";
}

bool SaysTooSmall(const ScreenShot& s, Size now) {
  return s.Trimmed(1) == "This needs a terminal of at least 80x24; this one is " + Name(now) + ".";
}

Program Voskar(const ScratchDir& d, Size size) {
  return Program({Bin("voskar")})
      .In(d.Path())
      .Env("COMSPEC", "/bin/false")
      .Size(size.cols, size.rows);
}

}  // namespace

// Keys at the size message: those pressed while it shows, which it cannot
// answer, are dropped (2 pressed at 70x20 starts no installation once the
// terminal is large enough); those typed before it showed (here in a pipe)
// keep their place, as DOS's keyboard buffer keeps them.
TEST(VoskarTerminalSizes, KeysAtTheSizeMessageAreDroppedKeysBeforeItKept) {
  {
    ScratchDir d;
    DoomDir{.version = 1}.MakeIn(d);
    TmuxSession t(Voskar(d, {70, 20}));
    t.WaitFor([](const ScreenShot& s) { return SaysTooSmall(s, {70, 20}); }, "size message");
    t.Type("2");
    t.Resize(80, 25);
    ScreenShot menu = WaitForMainScreen(t, 1);
    t.Type("4");
    EXPECT_EQ(t.WaitForExit().ExitStatus(), 0) << menu;
    EXPECT_FALSE(d.Exists("DOOM.BAT"));
  }
  {
    ScratchDir d;
    DoomDir{.version = 1}.MakeIn(d);
    TmuxSession t(Program({"/bin/sh", "-c",
                           "printf 1 | '" + Bin("voskar") + "'; echo \"status $?\"; sleep 30"})
                      .In(d.Path())
                      .Env("COMSPEC", "/bin/false")
                      .Size(60, 20));
    t.WaitFor([](const ScreenShot& s) { return SaysTooSmall(s, {60, 20}); }, "size message");
    t.Resize(80, 25);
    t.WaitForText("status 0");
    EXPECT_NE(t.Transcript().find(kHelp.front()), std::string::npos) << t.Transcript();
  }
}

// The whole run at each size: the main screen, then an installation or an
// un-installation whose commands print more than a screen holds. At the end
// the last lines are the last command's output and then the closing lines, in
// order, with nothing below row 25; where the terminal scrolls whole (25 rows
// or fewer), everything printed is in the scrollback or on the screen.
TEST(VoskarTerminalSizes, MainScreenWholeAndEveryLineOfTheCommandsInOrder) {
  struct Run {
    const char* what;
    DoomDir dir;
    const char* key;
    std::vector<std::string> heading, closing;
  } const runs[] = {
      {"install",
       {.version = 2},
       "2",
       {"Installing..."},
       {"Before you play Voskar TC, Take the time to read the VOSKAR.TXT file",
        "IMPORTANT - Make sure you un-install Voskar TC before you delete *any*", "of its files"}},
      {"uninstall",
       {.version = 2, .installed = true, .backups = true},
       "3",
       {},
       {"Voskar TC should now be un-installed"}},
  };
  for (Size size : kSizes) {
    for (const Run& run : runs) {
      SCOPED_TRACE(Name(size) + " " + run.what);
      ScratchDir d, bin;
      run.dir.MakeIn(d);
      TmuxSession t(Voskar(d, size).Env("COMSPEC", kTalker.WriteIn(bin, "talker").string()));
      if (!run.dir.installed)
        ExpectMainScreen(WaitForMainScreen(t, 2), 2);
      else
        t.WaitForText("Once Voskar TC");
      t.Type(run.key);
      ScreenShot end = t.WaitForExit();
      EXPECT_EQ(end.ExitStatus(), 0);

      std::vector<std::string> said = run.heading;
      for (const std::string& c : Lines(bin.Read("commands.log")))
        for (int i = 1; i <= 4; ++i) said.push_back(c + " (" + std::to_string(i) + ")");
      said.insert(said.end(), run.closing.begin(), run.closing.end());
      ASSERT_GT(said.size(), 25u);

      // The view: 25 rows, or 24 on a terminal of 24. The cursor is below the
      // last line, on the view's bottom row.
      int view = std::min(size.rows, 25);
      std::vector<std::string> tail(said.end() - (view - 1), said.end());
      ExpectPage(end, tail, view);

      if (size.rows <= 25) {
        std::string all;
        for (const std::string& l : said) all += l + "\n";
        std::string transcript = t.Transcript();
        std::size_t from = transcript.rfind(said.front() + "\n");
        ASSERT_NE(from, std::string::npos) << transcript;
        EXPECT_EQ(transcript.substr(from), all);
      }
    }
  }
}

// Too small: one message naming the size needed and the size now, until the
// terminal is large enough; then the screen is drawn whole and the run goes on.
// Any resize draws the whole screen again.
TEST(VoskarTerminalSizes, TooSmallThenResizedAndResizesAtEveryPage) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(Voskar(d, {60, 20}));
  t.WaitFor([](const ScreenShot& s) { return SaysTooSmall(s, {60, 20}); }, "size message");
  t.Resize(80, 24);
  WaitForMainScreen(t, 1);
  t.Type("1");
  WaitForHelp(t);

  t.Resize(70, 30);  // wide enough no more
  t.WaitFor([](const ScreenShot& s) { return SaysTooSmall(s, {70, 30}); }, "size message again");
  t.Resize(132, 50);
  WaitForHelp(t);
  t.Type("x");
  WaitForMainScreen(t, 1);

  // At the menu, to each size from one where only the size message shows: the
  // whole screen comes back from the buffer.
  for (Size size : {Size{80, 40}, Size{80, 24}, Size{100, 25}}) {
    SCOPED_TRACE("resized at the menu to " + Name(size));
    t.Resize(60, 20);
    t.WaitFor([](const ScreenShot& s) { return SaysTooSmall(s, {60, 20}); }, "size message");
    t.Resize(size.cols, size.rows);
    ScreenShot again = WaitForMainScreen(t, 1);
    EXPECT_EQ(again.Rows(), size.rows);
    EXPECT_EQ(again.Cols(), size.cols);
    ExpectMainScreen(again, 1);
  }
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

// Alt with a digit is one extended key: ignored at the menu, the end of the
// help page. So is every key the terminal sends as a sequence.
TEST(VoskarKeys, AltAndOtherSequencesAreOneKeyEach) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(Voskar(d, {80, 25}));
  ScreenShot first = WaitForMainScreen(t, 1);
  // Read as Escape, "4": the run would end; as Escape, "2": the installation.
  t.Press({"M-4", "M-2", "M-3", "M-1", "BTab", "F12", "C-Left", "M-x"});
  for (const char* key : {"M-2", "M-4", "BTab", "F12", "C-Left", "M-q", "S-F3"}) {
    SCOPED_TRACE(key);
    t.Type("1");
    WaitForHelp(t);
    t.Press(key);
    ScreenShot back = WaitForMainScreen(t, 1);
    EXPECT_EQ(back.Dump(), first.Dump());
  }
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
  EXPECT_FALSE(d.Exists("DOOM.BAT"));
}

// NO_COLOR: no colour at all; dark grey is faint, bright white bold.
TEST(VoskarTerminal, NoColourKeepsTheMeaningByAttributes) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(Voskar(d, {80, 25}).Env("NO_COLOR", "1"));
  ScreenShot s = WaitForMainScreen(t, 1);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const ptytest::Cell& cell = s.At(r, c);
      ASSERT_EQ(cell.fg, ptytest::kDefaultColour) << r << "," << c;
      ASSERT_EQ(cell.bg, ptytest::kDefaultColour) << r << "," << c;
    }
  auto attrs = [&](int row, int col) {
    return std::string(s.At(row, col).bold ? "bold" : "") + (s.At(row, col).faint ? "faint" : "");
  };
  EXPECT_EQ(attrs(4, 1), "bold");     // "Current Voskar TC Status:", colour 15
  EXPECT_EQ(attrs(15, 15), "faint");  // item 3 dark, colour 8
  EXPECT_EQ(attrs(13, 15), "");       // item 2, colour 7
  EXPECT_EQ(attrs(1, 20), "");        // the banner, colour 2
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

// On a plain page (output to a pipe, as a screen reader takes it) no colour
// tells a dark item: an item not offered says so after its text, and only
// there.
TEST(VoskarPlainText, ItemsNotOfferedSaySoInWords) {
  struct Case {
    const char* what;
    DoomDir dir;
    std::vector<std::string> args;
    bool item2_offered, item3_offered;
  } const cases[] = {
      {"not installed", {.version = 1}, {}, true, false},
      {"installed", {.version = 2, .installed = true, .backups = true}, {}, false, true},
      {"version unknown", {.version = 0}, {}, false, false},
      {"a conversion file missing", {.version = 1, .conversion = false}, {}, false, false},
      {"forced", {.version = 0, .conversion = false}, {"/force"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.dir.MakeIn(d);
    testsupport::RunResult r = testsupport::Run("voskar", c.args, d.Path());  // no key: ends
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    auto line = [](const char* item, bool offered) {
      return "\n              " + std::string(item) + (offered ? "" : " (not offered)") + "\n";
    };
    EXPECT_NE(r.out.find(line("2) Install Voskar TC", c.item2_offered)), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(line("3) Un-Install Voskar TC", c.item3_offered)), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("(not offered)") == std::string::npos, c.item2_offered && c.item3_offered);
  }
}

// TERM=dumb: plain text, page after page, no sequences; keys still work.
TEST(VoskarTerminal, DumbTerminalGetsPlainText) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(Voskar(d, {80, 25}).Env("TERM", "dumb"));
  auto menus = [&](std::size_t n) {
    return [&t, n](const ScreenShot&) {
      std::string all = t.Transcript();
      std::size_t count = 0;
      for (std::size_t at = all.find("4) Quit"); at != std::string::npos;
           at = all.find("4) Quit", at + 1))
        ++count;
      return count == n;
    };
  };
  ScreenShot s = t.WaitFor(menus(1), "the main screen");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.Colours(r, 1, 80), std::string(80, '.')) << s;
  std::string text = t.Transcript();
  for (const char* line : {"Checking Files and directory...\n",
                           "\n                   V O S K A R  -  T C    by Halmstrom\n",
                           "\n              2) Install Voskar TC\n",
                           "\n              3) Un-Install Voskar TC (not offered)\n",
                           "\nOnce Voskar TC is installed, type 'DOOM' at the DOS prompt\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  t.Type("1");
  t.WaitForText("Press a Key");
  t.Type("4");  // ends the help page
  t.WaitFor(menus(2), "the main screen again");
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}
