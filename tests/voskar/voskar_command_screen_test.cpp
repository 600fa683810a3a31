// The commands' output on voskar's own screen: every line of it in order on
// any terminal (one that answers nothing, keys in a pipe, a second emulator),
// kept through a shrink and a stop, and keys read as terminals send them,
// also when a slow link splits them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doom_fixture.h"
#include "help_page.h"
#include "recording_shell.h"
#include "run.h"
#include "tmux_session.h"

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using testsupport::Lines;
using voskartest::Bin;
using voskartest::DoomDir;

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kClosing = {
    "Before you play Voskar TC, Take the time to read the VOSKAR.TXT file",
    "IMPORTANT - Make sure you un-install Voskar TC before you delete *any*", "of its files"};

// An interpreter that says two lines a command; the first command of a run
// says one more, as wide as the screen, and holds until the file "go"
// appears beside it, having written its process id to "waiting".
const std::string kHolding(80, '=');
const testsupport::RecordingShell kHolder{
    .say =
        "d=$(dirname \"$0\"); echo \"$2 (1)\"\n"
        "if [ ! -e \"$d/held\" ]; then : > \"$d/held\"; echo " +
        kHolding +
        // Written whole under another name first: the test reads the id as
        // soon as the file is there.
        "; echo $$ > \"$d/waiting.part\"; mv \"$d/waiting.part\" \"$d/waiting\"\n"
        "  while [ ! -e \"$d/go\" ]; do sleep 0.02; done; fi\n"
        "echo \"$2 (2)\""};

// What an installation says with an interpreter that says two lines a
// command, in order (and the holder's line when it held).
std::vector<std::string> Said(const ScratchDir& bin) {
  std::vector<std::string> said = {"Installing..."};
  for (const std::string& c : Lines(bin.Read("commands.log"))) {
    said.push_back(c + " (1)");
    if (said.size() == 2 && std::filesystem::exists(bin / "held")) {
      // 80 characters: the cursor goes to the next row with the last of
      // them, as on the DOS console, so the line's end leaves an empty row.
      said.push_back(kHolding);
      said.push_back("");
    }
    said.push_back(c + " (2)");
  }
  said.insert(said.end(), kClosing.begin(), kClosing.end());
  return said;
}

// Every line said is in the terminal's scrollback or on its screen, in order,
// each once, from the first on.
void ExpectTranscriptEndsWith(const std::string& transcript, const std::vector<std::string>& said) {
  std::string all;
  for (const std::string& l : said) all += l + "\n";
  std::size_t from = transcript.rfind(said.front() + "\n");
  ASSERT_NE(from, std::string::npos) << transcript;
  EXPECT_EQ(transcript.substr(from), all);
}

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

// The processes of a process group from /proc: for each its state letter
// ('T' stopped) and its parent.
struct Member {
  int pid = 0;
  char state = 0;
  int parent = 0;
};
std::vector<Member> GroupMembers(const std::string& group) {
  std::vector<Member> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with stdio: a process that ends meanwhile is a failed read, which a
    // stream would throw for.
    std::string all;
    if (std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r")) {
      char buf[512];
      all.assign(buf, std::fread(buf, 1, sizeof buf, stat));
      std::fclose(stat);
    }
    std::size_t paren = all.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(all.substr(paren + 1));
    Member m;
    std::string pgrp;
    if (!(rest >> m.state >> m.parent >> pgrp) || pgrp != group) continue;
    m.pid = std::stoi(name);
    members.push_back(m);
  }
  return members;
}

// No process of the group can go on: each is stopped, or waits in the kernel
// for a stopped child of the group (a shell that starts a program with vfork
// waits so until the child has started it, and a stop that finds it there
// cannot take hold of it before).
bool GroupStopped(const std::string& group) {
  std::vector<Member> members = GroupMembers(group);
  auto stopped_child = [&](int parent) {
    return std::any_of(members.begin(), members.end(),
                       [&](const Member& m) { return m.parent == parent && m.state == 'T'; });
  };
  return !members.empty() && std::all_of(members.begin(), members.end(), [&](const Member& m) {
    return m.state == 'T' || (m.state == 'D' && stopped_child(m.pid));
  });
}

// Some process of the group is there and none is stopped.
bool GroupGoingOn(const std::string& group) {
  std::vector<Member> members = GroupMembers(group);
  return !members.empty() && std::none_of(members.begin(), members.end(),
                                          [](const Member& m) { return m.state == 'T'; });
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void WaitForFile(TmuxSession& t, const ScratchDir& dir, const std::string& name) {
  t.WaitFor([&](const ScreenShot&) { return std::filesystem::exists(dir / name); }, name);
}

}  // namespace

// Keys in a pipe (where nothing could answer a question to the terminal):
// the commands' lines follow one another, none written over another, and the
// closing lines come after the last of them.
TEST(VoskarCommandScreen, KeysInAPipeLeaveEveryLineInOrder) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  testsupport::RecordingShell talker{.say = "echo \"$2 (1)\"; echo \"$2 (2)\""};
  std::string shell = talker.WriteIn(bin, "talker").string();
  TmuxSession t(Program({"/bin/sh", "-c", "printf 2 | " + Quoted(Bin("voskar"))})
                    .In(d.Path())
                    .Env("COMSPEC", shell));
  ScreenShot end = t.WaitForExit();
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  std::vector<std::string> said = Said(bin);
  ASSERT_GT(said.size(), 25u);
  ExpectTranscriptEndsWith(t.Transcript(), said);
  EXPECT_EQ(end.CursorRow(), 25) << end;
}

// An interpreter that says 60 numbered lines a command in one write ("C / 1"
// to "C / 60"); the first command of a run then holds until "go" appears
// beside it, having written "waiting", and says 60 more ("C \\ 1" ...).
const testsupport::RecordingShell kBurster{
    .say =
        "d=$(dirname \"$0\")\n"
        "burst() { i=1; out=''; while [ $i -le 60 ]; do out=\"$out$1 $i\n\"; i=$((i+1)); done\n"
        "  printf '%s' \"$out\"; }\n"
        "burst \"$2 /\"\n"
        "if [ ! -e \"$d/held\" ]; then : > \"$d/held\"\n"
        "  echo $$ > \"$d/waiting.part\"; mv \"$d/waiting.part\" \"$d/waiting\"\n"
        "  while [ ! -e \"$d/go\" ]; do sleep 0.02; done; burst \"$2 \\\\\"; fi"};

std::vector<std::string> BurstsSaid(const ScratchDir& bin) {
  std::vector<std::string> said = {"Installing..."};
  std::vector<std::string> commands = Lines(bin.Read("commands.log"));
  for (std::size_t c = 0; c < commands.size(); ++c)
    for (const char* mark : {"/", "\\"}) {
      if (c > 0 && std::string(mark) == "\\") continue;
      for (int i = 1; i <= 60; ++i)
        said.push_back(commands[c] + " " + mark + " " + std::to_string(i));
    }
  said.insert(said.end(), kClosing.begin(), kClosing.end());
  return said;
}

// Bursts of output larger than the view, at 80x25, 80x24 and 80x15 and with
// the terminal resized while a command runs: every line reaches the
// terminal's scrollback or its screen once, in order, whatever the height.
TEST(VoskarCommandScreen, EveryLineOfABurstOnceInOrderAtEveryHeightAndResize) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    int rows;                     // at the start
    std::vector<int> resized_to;  // while the first command holds
  } const cases[] = {
      {"80x25", 25, {}},
      {"80x24", 24, {}},
      {"80x25, then 80x15", 25, {15}},
      {"80x24, then 80x15, then 80x25", 24, {15, 25}},
      {"80x25, then 80x24, 80x15, 80x24 and 80x25", 25, {24, 15, 24, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d, bin;
    DoomDir{.version = 2}.MakeIn(d);
    std::string shell = kBurster.WriteIn(bin, "burster").string();
    TmuxSession t(Program({"/bin/sh", "-c", "printf 2 | " + Quoted(Bin("voskar"))})
                      .In(d.Path())
                      .Env("COMSPEC", shell)
                      .Size(80, c.rows));
    WaitForFile(t, bin, "waiting");
    std::string first = Lines(bin.Read("commands.log")).at(0);
    for (int rows : c.resized_to) {
      t.Resize(80, rows);
      // The view ends with the last line said, the cursor on the row below.
      t.WaitFor(
          [&](const ScreenShot& s) {
            return s.Rows() == rows && s.Trimmed(rows - 1) == first + " / 60" &&
                   s.CursorRow() == rows;
          },
          "the view at 80x" + std::to_string(rows));
    }
    bin.Write("go", "");
    ScreenShot end = t.WaitForExit(60s);
    EXPECT_EQ(end.ExitStatus(), 0) << end;
    ExpectTranscriptEndsWith(t.Transcript(), BurstsSaid(bin));
  }
}

// Each command finds the terminal as a new one is, whatever the command
// before it left set: here the first sets a scrolling region, origin mode,
// insert mode, no wrapping at the margin and a red pen, and says nothing.
// Every later command's line, longer than the screen is wide, still wraps
// onto the next row, scrolls the whole screen and is in the pen of voskar's
// text.
TEST(VoskarCommandScreen, EachCommandStartsOnATerminalAsNew) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  const std::string filler(70, '.');
  testsupport::RecordingShell moder{
      .say =
          "d=$(dirname \"$0\")\n"
          "if [ ! -e \"$d/moded\" ]; then : > \"$d/moded\"\n"
          "  printf '\\033[5;10r\\033[?6h\\033[4h\\033[?7l\\033[31m'\n"
          "else echo \"$2 " +
          filler + "\"; fi"};
  TmuxSession t(
      Program({Bin("voskar")}).In(d.Path()).Env("COMSPEC", moder.WriteIn(bin, "moder").string()));
  t.WaitForText("4) Quit");
  t.Type("2");
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  std::vector<std::string> commands = Lines(bin.Read("commands.log")), said;
  ASSERT_GT(commands.size(), 15u);
  for (std::size_t i = 1; i < commands.size(); ++i) {
    std::string line = commands[i] + " " + filler;
    said.push_back(line.substr(0, 80));
    said.push_back(line.substr(80));
  }
  said.insert(said.end(), kClosing.begin(), kClosing.end());
  ExpectTranscriptEndsWith(t.Transcript(), said);
  // The last command's rows, above the closing lines, in light grey.
  EXPECT_EQ(end.Colours(21, 1, 10), std::string(10, '7')) << end;
}

// Shrunk below 80x24 while a command runs and enlarged again: the screen
// comes back whole, the command's line with it, and the run goes on to the
// end with nothing lost.
TEST(VoskarCommandScreen, AShrinkDuringACommandAndBackKeepsItsOutput) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  TmuxSession t(Program({Bin("voskar")})
                    .In(d.Path())
                    .Env("COMSPEC", kHolder.WriteIn(bin, "holder").string()));
  t.WaitForText("4) Quit");
  t.Type("2");
  WaitForFile(t, bin, "waiting");
  // The held line is drawn whole only on a terminal 80 wide.
  auto shows = [](int cols) -> std::function<bool(const ScreenShot&)> {
    return [cols](const ScreenShot& s) -> bool {
      return s.Trimmed(1) == "Installing..." && s.Trimmed(3) == kHolding.substr(0, cols) &&
             s.BlankRows(4, s.Rows());
    };
  };
  t.WaitFor(shows(80), "the held line");
  t.Resize(60, 20);
  t.WaitFor(shows(60), "what fits of the screen at 60x20");
  t.Resize(80, 25);
  t.WaitFor(shows(80), "the screen whole again");
  bin.Write("go", "");
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  ExpectTranscriptEndsWith(t.Transcript(), Said(bin));
}

// Ctrl-Z during a command stops the command as well as voskar; fg continues
// both and draws the whole screen again, the command's output included.
TEST(VoskarCommandScreen, CtrlZStopsTheCommandTooAndFgDrawsEverythingAgain) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  std::string shell = kHolder.WriteIn(bin, "holder").string();
  TmuxSession t(Program({"/bin/sh", "-i"})
                    .In(d.Path())
                    .Env("PS1", "$ ")
                    .Env("ENV", "")
                    .Env("COMSPEC", shell));
  t.WaitForText("$");
  t.Type(Quoted(Bin("voskar")));
  t.Press("Enter");
  t.WaitForText("4) Quit");
  t.Type("2");
  WaitForFile(t, bin, "waiting");
  std::string pid = Trim(bin.Read("waiting"));
  std::string first = Lines(bin.Read("commands.log")).at(0);
  t.WaitFor([&](const ScreenShot& s) { return s.Trimmed(2) == first + " (1)"; }, "first line");

  t.Press("C-z");
  t.WaitForText("Stopped");
  // A stop takes hold as the command leaves the system call it may be in.
  // The command leads a process group of its own on its terminal.
  t.WaitFor([&](const ScreenShot&) { return GroupStopped(pid); },
            "the command stopped with voskar");
  t.Type("fg");
  t.Press("Enter");
  t.WaitFor(
      [&](const ScreenShot& s) {
        return s.Trimmed(1) == "Installing..." && s.Trimmed(2) == first + " (1)" &&
               s.Trimmed(3) == kHolding && s.BlankRows(4, s.Rows());
      },
      "the screen drawn again after fg");
  t.WaitFor([&](const ScreenShot&) { return GroupGoingOn(pid); }, "the command going on");
  bin.Write("go", "");
  t.WaitForText("of its files", 60s);
  ScreenShot end = t.WaitFor([](const ScreenShot& s) { return s.Contains("$"); }, "the prompt");
  EXPECT_TRUE(end.Contains(kClosing[0])) << end;
}

// The shell gets the terminal back in its own colours: after Ctrl-Z at the
// menu or during a command, and after the run, the shell's lines are in the
// default colours, and after the run no row is left with voskar's black
// background past its text.
TEST(VoskarCommandScreen, TheShellsLinesAreInItsOwnColoursAfterAStopAndAtTheEnd) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    bool during_command;  // else at the menu
  } const cases[] = {{"stopped at the menu", false}, {"stopped during a command", true}};
  // Rows from..to: the blanks after the text of each row in the default
  // background.
  auto default_blanks = [](const ScreenShot& s, int from, int to) {
    std::string wrong;
    for (int r = from; r <= to; ++r)
      for (int c = static_cast<int>(s.Trimmed(r).size()) + 1; c <= s.Cols(); ++c) {
        const ptytest::Cell& cell = s.At(r, c);
        if (cell.glyph == " " && cell.bg != ptytest::kDefaultColour)
          wrong += std::to_string(r) + "," + std::to_string(c) + " ";
      }
    return wrong;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d, bin;
    DoomDir{.version = 2}.MakeIn(d);
    TmuxSession t(Program({"/bin/sh", "-i"})
                      .In(d.Path())
                      .Env("PS1", "$ ")
                      .Env("ENV", "")
                      .Env("COMSPEC", kHolder.WriteIn(bin, "holder").string()));
    t.WaitForText("$");
    t.Type(Quoted(Bin("voskar")));
    t.Press("Enter");
    t.WaitForText("4) Quit");
    if (c.during_command) {
      t.Type("2");
      WaitForFile(t, bin, "waiting");
    }
    t.Press("C-z");
    ScreenShot stopped = t.WaitForText("Stopped");
    int row = stopped.FindRow("Stopped");
    for (int col = 1; col <= 20; ++col) {
      const ptytest::Cell& cell = stopped.At(row, col);
      if (cell.glyph == " ") continue;
      EXPECT_EQ(cell.fg, ptytest::kDefaultColour) << "column " << col << "\n" << stopped;
      EXPECT_EQ(cell.bg, ptytest::kDefaultColour) << "column " << col << "\n" << stopped;
    }
    t.Type("fg");
    t.Press("Enter");
    if (c.during_command) {
      t.WaitFor([&](const ScreenShot& s) { return s.Trimmed(3) == kHolding; }, "drawn again");
      bin.Write("go", "");
      t.WaitForText("of its files", 60s);
    } else {
      t.WaitForText("4) Quit");
      t.Type("4");
    }
    t.WaitFor([](const ScreenShot& s) { return s.Trimmed(s.CursorRow()) == "$"; }, "the prompt");
    t.Type("echo the-end");
    t.Press("Enter");
    ScreenShot after =
        t.WaitFor([](const ScreenShot& s) { return s.FindRow("the-end") != 0 && s.Contains("$ "); },
                  "the shell's lines");
    int echo = after.FindRow("the-end");
    EXPECT_EQ(after.Colours(echo, 1, 8), "........") << after;
    EXPECT_EQ(default_blanks(after, 1, after.Rows()), "") << after;
  }
}

// A mouse report left on by an earlier program is turned off for the run and
// at its end, and a report that comes anyway is no key: a click in column 18
// ("2" in an X10 report) does not start the installation.
TEST(VoskarCommandScreen, MouseReportingIsOffAndAMouseReportIsNoKey) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d;
  DoomDir{.version = 2}.MakeIn(d);
  TmuxSession t(Program({"/bin/sh", "-c",
                         "printf '\\033[?1000h\\033[?1006h'; " + Quoted(Bin("voskar")) +
                             "; echo \"status $?\"; sleep 30"})
                    .In(d.Path())
                    .Env("COMSPEC", "/bin/false"));
  t.WaitForText("4) Quit");
  EXPECT_EQ(t.Format("#{mouse_standard_flag}#{mouse_sgr_flag}"), "00");
  t.Type("\x1b[M 2!");  // X10: button 1 at column 18 ("2"), row 1
  t.Type("\x1b[<0;2;3M\x1b[<0;2;3m");
  t.Type("4");
  t.WaitForText("status 0");
  EXPECT_EQ(t.Format("#{mouse_standard_flag}#{mouse_sgr_flag}"), "00");
  EXPECT_FALSE(d.Exists("DOOM.BAT"));
}

// A native command's text as the text screen can show it: its alternate
// screen is its own (the page comes back when it leaves it, and nothing of it
// reaches the scrollback), and its 8-bit text in the C locale is ASCII with
// "?" for the rest, a byte 0x90 included, which takes nothing after it.
TEST(VoskarCommandScreen, ACommandsAlternateScreenAndEightBitTextAreItsOwn) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* locale;
    const char* said;  // by the first command, after its first line
  } const cases[] = {{"C", "caf?? ? x ?"}, {"C.UTF-8", "café ? x ?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ScratchDir d, bin;
    DoomDir{.version = 2}.MakeIn(d);
    testsupport::RecordingShell alt{
        .say =
            "echo \"$2 (1)\"\n"
            "d=$(dirname \"$0\"); if [ ! -e \"$d/once\" ]; then : > \"$d/once\"\n"
            "  printf '\\033[?1049h\\033[2J\\033[Hall of the alternate screen\\n'\n"
            "  printf '\\033[?1049l'; printf 'caf\\303\\251 \\220 x \\263\\n'; fi\n"
            "echo \"$2 (2)\""};
    TmuxSession t(Program({"/bin/sh", "-c", "printf 2 | " + Quoted(Bin("voskar"))})
                      .In(d.Path())
                      .Env("LC_ALL", c.locale)
                      .Env("COMSPEC", alt.WriteIn(bin, "alt").string()));
    ScreenShot end = t.WaitForExit(60s);
    EXPECT_EQ(end.ExitStatus(), 0) << end;
    std::vector<std::string> said = {"Installing..."};
    std::vector<std::string> commands = Lines(bin.Read("commands.log"));
    for (std::size_t i = 0; i < commands.size(); ++i) {
      said.push_back(commands[i] + " (1)");
      if (i == 0) said.push_back(c.said);
      said.push_back(commands[i] + " (2)");
    }
    said.insert(said.end(), kClosing.begin(), kClosing.end());
    ExpectTranscriptEndsWith(t.Transcript(), said);
    EXPECT_EQ(t.Transcript().find("alternate screen"), std::string::npos);
  }
}

// Keys typed while a command runs are the command's: a native program reads
// them from its terminal (which echoes them, as a terminal does), and voskar
// does not see them.
TEST(VoskarCommandScreen, KeysTypedDuringACommandGoToIt) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  testsupport::RecordingShell reader{
      .say =
          "d=$(dirname \"$0\")\n"
          "if [ ! -e \"$d/held\" ]; then : > \"$d/held\"; echo 'Type a line:'\n"
          "  read line; echo \"got <$line>\"; fi"};
  TmuxSession t(
      Program({Bin("voskar")}).In(d.Path()).Env("COMSPEC", reader.WriteIn(bin, "reader").string()));
  t.WaitForText("4) Quit");
  t.Type("2");
  t.WaitForText("Type a line:");
  t.Type("4 is no Quit here");
  t.Press("Enter");
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  EXPECT_TRUE(end.Contains("got <4 is no Quit here>")) << end;
  EXPECT_TRUE(end.Contains(kClosing[0])) << end;
}

// Ctrl-L at the menu draws the whole screen again, whatever the terminal
// shows; the menu takes it for no item.
TEST(VoskarCommandScreen, CtrlLAtTheMenuDrawsTheWholeScreenAgain) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d;
  DoomDir{.version = 2}.MakeIn(d);
  TmuxSession t(Program({Bin("voskar")}).In(d.Path()).Env("COMSPEC", "/bin/false"));
  ScreenShot menu = t.WaitForText("Once Voskar TC is installed");
  t.ResetTerminal();
  t.WaitFor([](const ScreenShot& s) { return s.BlankRows(1, s.Rows()); }, "a blank terminal");
  t.Press("C-l");
  // What a person sees: every character and the colours of those that are
  // not blanks (a blank shows no foreground; tmux tells the background of no
  // erased cell at a row's end), the cursor.
  auto seen = [](const ScreenShot& s) {
    std::string all = s.Dump();
    for (int r = 1; r <= s.Rows(); ++r)
      for (int c = 1; c <= s.Cols(); ++c) {
        const ptytest::Cell& cell = s.At(r, c);
        if (cell.glyph != " ") all += std::to_string(cell.fg) + "/" + std::to_string(cell.bg);
      }
    return all;
  };
  ScreenShot again =
      t.WaitFor([&](const ScreenShot& s) { return seen(s) == seen(menu); }, "the menu again");
  EXPECT_EQ(again.Colours(1, 20, 35), std::string(35, '2'));
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

// Keys typed at a command that never reads them fill its terminal's input
// and are then dropped, as a terminal drops them: the command's output is
// still read and the run goes on to its end.
TEST(VoskarCommandScreen, KeysACommandNeverReadsHoldNothingUp) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  // The holder, its terminal in the mode of a program that reads single keys
  // (and so takes in more than a line before the terminal is full).
  testsupport::RecordingShell raw = kHolder;
  raw.say = "stty -icanon -echo\n" + raw.say;
  TmuxSession t(
      Program({Bin("voskar")}).In(d.Path()).Env("COMSPEC", raw.WriteIn(bin, "holder").string()));
  t.WaitForText("4) Quit");
  t.Type("2");
  WaitForFile(t, bin, "waiting");
  for (int i = 0; i < 30; ++i) t.Type(std::string(4000, 'k'));
  bin.Write("go", "");
  ScreenShot end = t.WaitForExit(60s);
  EXPECT_EQ(end.ExitStatus(), 0) << end;
  EXPECT_TRUE(end.Contains(kClosing[0])) << end;
}

// A key that a slow link (or escape-time 0) delivers in two parts within the
// Escape delay is still one key: the menu ignores Insert, F10, F12 and Alt+2,
// so neither the help page nor the installation starts, and 4 quits.
TEST(VoskarCommandScreen, KeysSplitByASlowLinkAreStillOneKey) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    std::string first, rest;
  } const cases[] = {
      {"Insert cut after ESC [", "\x1b[", "2~"},
      {"F12 cut after its first digit", "\x1b[2", "4~"},
      {"F10 cut after its first digit", "\x1b[2", "1~"},
      {"Alt+2 cut after Escape", "\x1b", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d, bin;
    DoomDir{.version = 2}.MakeIn(d);
    TmuxSession t(Program({Bin("voskar")})
                      .In(d.Path())
                      .Env("COMSPEC", kHolder.WriteIn(bin, "holder").string()));
    t.WaitForText("4) Quit");
    t.Type(c.first);
    std::this_thread::sleep_for(100ms);  // the gap of the link, well inside the delay
    t.Type(c.rest);
    t.Type("4");
    ScreenShot end = t.WaitForExit();
    EXPECT_EQ(end.ExitStatus(), 0) << end;
    EXPECT_FALSE(std::filesystem::exists(bin / "commands.log")) << "no command ran";
    EXPECT_FALSE(end.Contains("Press a Key")) << end;
  }
}

// A cut sequence is dropped only within the Escape delay: Alt+[ typed alone
// (and rxvt's Shift+Home, ESC [ 7 $, which ends at its $), typed a second before
// it, leave the key after them alone: 1 shows the help page. The keys come from a
// slow typist in a pipe; the test waits only for what the screen shows.
TEST(VoskarCommandScreen, AKeyAWhileAfterACutSequenceCounts) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* cut : {"\\033[", "\\033[7$"}) {
    SCOPED_TRACE(cut);
    ScratchDir d;
    DoomDir{.version = 2}.MakeIn(d);
    std::string typist =
        std::string("(printf '") + cut + "'; sleep 1; printf 1; sleep 1; printf x4) | ";
    TmuxSession t(Program({"/bin/sh", "-c",
                           typist + Quoted(Bin("voskar")) + "; echo \"status $?\"; sleep 30"})
                      .In(d.Path())
                      .Env("ESCDELAY", "50")
                      .Env("COMSPEC", "/bin/false"));
    t.WaitForText("status 0", 60s);
    EXPECT_NE(t.Transcript().find("Press a Key"), std::string::npos) << t.Transcript();
  }
}

// Wherever the run waits for a key, input that has ended (a closed pipe,
// /dev/null, a file read to its end) ends it there as Quit does, instead of
// waiting for ever: at the size message, on the main screen, on the help page
// and on the page that says un-installation is not possible.
TEST(VoskarCommandScreen, EndOfInputEndsTheRunAsQuitWhereverItWaits) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* where;
    const char* keys;  // typed ahead, then the input ends
    int cols, rows;
    const char* seen;  // shown before the end ("": the size message, which the end clears)
  } const cases[] = {
      {"size message", "", 60, 20, ""},
      {"main screen", "", 80, 25, "4) Quit"},
      {"help page", "1", 80, 25, "Press a Key"},
      {"no un-installation", "3", 80, 25, "Files nessesary for un-installation are missing"},
  };
  for (const Case& c : cases) {
    for (const char* input : {"file", "pipe"}) {
      SCOPED_TRACE(std::string(c.where) + ", input from a " + input);
      ScratchDir d, keys;
      DoomDir{.version = 2}.MakeIn(d);
      keys.Write("keys", c.keys);
      std::string voskar = Quoted(Bin("voskar")), typed = Quoted((keys / "keys").string());
      std::string line = std::string(input) == "pipe"
                             ? "cat " + typed + " | " + voskar
                             : voskar + " < " + (c.keys[0] == 0 ? "/dev/null" : typed);
      TmuxSession t(Program({"/bin/sh", "-c", line + "; echo \"status $?\""})
                        .In(d.Path())
                        .Size(c.cols, c.rows));
      ScreenShot end = t.WaitForExit();
      EXPECT_TRUE(end.Contains("status 0")) << end;
      EXPECT_NE(t.Transcript().find(c.seen), std::string::npos) << t.Transcript();
    }
  }
}

namespace {

const char* const kPython = "/usr/bin/python3";

bool PyteAvailable() {
  if (::access(kPython, X_OK) != 0) return false;
  testsupport::Process check;
  check.argv = {kPython, "-c", "import pyte"};
  check.dir = ".";
  return testsupport::RunProcess(check).status == 0;
}

// What pyte_screen.py saw.
struct PyteRun {
  std::vector<std::string> history, rows, colours, asked;
  std::vector<std::vector<std::string>> shots, shot_colours;  // at each WAIT
  int cursor_row = 0, status = -1;
  std::string out;
};

PyteRun RunUnderPyte(const std::filesystem::path& dir, const std::vector<std::string>& steps,
                     const std::vector<std::pair<std::string, std::string>>& env, int rows = 25) {
  std::vector<std::string> argv = {kPython,
                                   std::string(VOSKAR_SOURCE_DIR) + "/tests/pty/pyte_screen.py",
                                   "80", std::to_string(rows)};
  argv.insert(argv.end(), steps.begin(), steps.end());
  argv.push_back("--");
  argv.push_back(Bin("voskar"));
  testsupport::Process p;
  p.argv = argv;
  p.dir = dir;
  p.merge_output = true;
  p.set_env = env;
  testsupport::RunResult r = testsupport::RunProcess(p);
  PyteRun run;
  run.out = r.out;
  for (const std::string& line : Lines(r.out)) {
    std::string kind = line.substr(0, line.find('\t'));
    std::string rest = line.find('\t') == std::string::npos ? "" : line.substr(line.find('\t') + 1);
    if (kind == "shot" || kind == "shotcolours") {
      std::size_t k = std::stoul(rest.substr(0, rest.find('\t')));
      std::string text = rest.substr(rest.find('\t') + 1);
      auto& into = kind == "shot" ? run.shots : run.shot_colours;
      if (into.size() <= k) into.resize(k + 1);
      into[k].push_back(kind == "shot" ? text : text.substr(text.find('\t') + 1));
    }
    if (kind == "history") run.history.push_back(rest);
    if (kind == "row") run.rows.push_back(rest);
    if (kind == "colours") run.colours.push_back(rest.substr(rest.find('\t') + 1));
    if (kind == "asked") run.asked.push_back(rest);
    if (kind == "cursor") run.cursor_row = std::stoi(rest);
    if (kind == "status") run.status = std::stoi(rest);
  }
  return run;
}

}  // namespace

// The same screens under a second emulator, which answers no question: the
// main screen with its colours, then an installation whose lines all reach
// the scrollback or the screen in order; nothing is asked of the terminal and
// no scrolling region is set.
TEST(VoskarCommandScreen, ASecondEmulatorShowsTheSameScreens) {
  if (!PyteAvailable()) GTEST_SKIP() << "python3-pyte is not installed";
  ScratchDir d, bin;
  DoomDir{.version = 2}.MakeIn(d);
  testsupport::RecordingShell talker{.say = "echo \"$2 (1)\"; echo \"$2 (2)\""};
  std::vector<std::pair<std::string, std::string>> env = {
      {"COMSPEC", talker.WriteIn(bin, "talker").string()}};

  // The main screen with its colours, the help page, the main screen again.
  const std::string kLast = "Once Voskar TC is installed, type 'DOOM' at the DOS prompt";
  PyteRun menu = RunUnderPyte(d.Path(), {kLast, "1", "Press a Key", "x", kLast, "4"}, env);
  ASSERT_EQ(menu.status, 0) << menu.out;
  ASSERT_EQ(menu.shots.size(), 3u) << menu.out;
  for (std::size_t k : {0u, 2u}) {
    const std::vector<std::string>& s = menu.shots[k];
    EXPECT_EQ(s[0], "                   V O S K A R  -  T C    by Halmstrom") << menu.out;
    EXPECT_EQ(s[3], "Current Voskar TC Status: Un-Installed.") << menu.out;
    EXPECT_EQ(s[4], "Doom version idenitified as: 1.666") << menu.out;
    EXPECT_EQ(s[22], kLast) << menu.out;
    EXPECT_EQ(menu.shot_colours[k][0].substr(19, 35), std::string(35, '2')) << menu.out;
    EXPECT_EQ(menu.shot_colours[k][3].substr(0, 25), std::string(25, 'f')) << menu.out;
  }
  const std::vector<std::string>& help = voskartest::HelpPage();
  for (std::size_t r = 0; r < 25; ++r)
    EXPECT_EQ(menu.shots[1][r], r < help.size() ? help[r] : "") << "help row " << r + 1;

  PyteRun run = RunUnderPyte(d.Path(), {"4) Quit", "2"}, env);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.asked.empty()) << run.out;
  std::vector<std::string> said = Said(bin);
  std::vector<std::string> seen = run.history;
  seen.insert(seen.end(), run.rows.begin(), run.rows.end());
  while (!seen.empty() && seen.back().empty()) seen.pop_back();
  std::size_t from = seen.size();
  for (std::size_t i = seen.size(); i-- > 0;)
    if (seen[i] == said.front()) {
      from = i;
      break;
    }
  ASSERT_LT(from, seen.size()) << run.out;
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(from), seen.end()), said)
      << run.out;
  EXPECT_EQ(run.cursor_row, 25) << run.out;
}

// Under the second emulator too, at 80x24 and 80x25, bursts of 60 lines a
// command reach its history or its screen once each, in order.
TEST(VoskarCommandScreen, ASecondEmulatorKeepsEveryLineOfABurstOnce) {
  if (!PyteAvailable()) GTEST_SKIP() << "python3-pyte is not installed";
  for (int rows : {24, 25}) {
    SCOPED_TRACE(rows);
    ScratchDir d, bin;
    DoomDir{.version = 2}.MakeIn(d);
    testsupport::RecordingShell burster{
        .say =
            "i=1; out=''; while [ $i -le 60 ]; do out=\"$out$2 $i\n\"; i=$((i+1)); done\n"
            "printf '%s' \"$out\""};
    PyteRun run = RunUnderPyte(d.Path(), {"4) Quit", "2"},
                               {{"COMSPEC", burster.WriteIn(bin, "burster").string()}}, rows);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> said = {"Installing..."};
    for (const std::string& c : Lines(bin.Read("commands.log")))
      for (int i = 1; i <= 60; ++i) said.push_back(c + " " + std::to_string(i));
    said.insert(said.end(), kClosing.begin(), kClosing.end());
    std::vector<std::string> seen = run.history;
    seen.insert(seen.end(), run.rows.begin(), run.rows.end());
    while (!seen.empty() && seen.back().empty()) seen.pop_back();
    auto from = std::find(seen.rbegin(), seen.rend(), said.front());
    ASSERT_NE(from, seen.rend()) << run.out;
    EXPECT_EQ(std::vector<std::string>(from.base() - 1, seen.end()), said) << run.out;
  }
}
