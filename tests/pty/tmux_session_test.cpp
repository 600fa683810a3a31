// The harness itself, against small shell programs whose screens are known.

#include "tmux_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace ptytest {
namespace {

// Checks the harness at two levels. The ScreenShotParse tests hand captured text to
// ScreenShot::Parse and compare cells, so they need no tmux; the tests on this fixture run real
// programs in tmux sessions. These start a program, wait for a text, a condition or its end, and
// then examine the reading that the wait returned, so that no check races with output still on its
// way. Each test builds its own sessions, whose destructors end their tmux servers, even when a
// program is still sleeping.
class TmuxSessionTest : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so no TmuxSession constructor throws on a
  // machine without tmux.
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  static Program Shell(std::string script) { return Program({"/bin/sh", "-c", std::move(script)}); }
};

TEST(ScreenShotParse, CarriesColoursFromRowToRowAndMapsThemToPcColours) {
  // tmux sends only the changes of the pen, also across line ends.
  ScreenShot s = ScreenShot::Parse(
      "\x1b[37m\x1b[40mab\x1b[90mc\ndef\x1b[0mg\n\x1b[1m\x1b[34mh\x1b[38;5;12mi\x1b[38;5;200mj"
      "\x1b[31;44mk",
      3, 6);
  EXPECT_EQ(s.Row(1), "abc   ");
  // SGR 37 becomes 7 and SGR 90 becomes 0 + 8 = 8; the fourth cell was never written and keeps the
  // default colour.
  EXPECT_EQ(s.Colours(1, 1, 4), "778.");
  EXPECT_EQ(s.Colours(2, 1, 4), "888.");
  EXPECT_EQ(s.At(2, 1).bg, 0);
  EXPECT_EQ(s.At(2, 4).bg, kDefaultColour);
  // Bold does not brighten a colour: h is bold with SGR 34 and stays 1, not 9. For i, 12 is split
  // into 12 - 8 = 4, which maps to 1, plus 8 gives 9.
  EXPECT_EQ(s.Colours(3, 1, 4), "19?4");  // blue is SGR 34, red 31; 12 is bright blue
  EXPECT_TRUE(s.At(3, 1).bold);
  EXPECT_EQ(s.At(3, 4).bg, 1);
  EXPECT_EQ(s.PlainText(), "abc\ndefg\nhijk");
}

TEST(ScreenShotParse, TellsFaintFromBold) {
  ScreenShot s = ScreenShot::Parse("\x1b[2ma\x1b[1mb\x1b[22mc\x1b[1md\x1b[0me", 1, 5);
  auto attrs = [&](int col) {
    return std::string(s.At(1, col).bold ? "B" : "") + (s.At(1, col).faint ? "F" : "");
  };
  EXPECT_EQ(attrs(1), "F");
  // SGR 1 leaves faint on, since the two are separate flags of the pen.
  EXPECT_EQ(attrs(2), "BF");
  EXPECT_EQ(attrs(3), "");  // SGR 22 ends both
  EXPECT_EQ(attrs(4), "B");
  EXPECT_EQ(attrs(5), "");
}

TEST(ScreenShotParse, KeepsEachCharacterInItsColumn) {
  // Each of the box and shade characters takes three bytes in UTF-8 but must advance the column by
  // one.
  ScreenShot s = ScreenShot::Parse("╔═╗x\n░▒▓", 2, 5);
  EXPECT_EQ(s.Text(1, 2, 3), "═╗x");
  EXPECT_EQ(s.At(2, 3).glyph, "▓");
  EXPECT_EQ(s.Trimmed(2), "░▒▓");
  EXPECT_EQ(s.FindRow("▒▓"), 2);
  // A range that ends before it starts is empty and counts as blank, so row 3, which does not
  // exist, is never read.
  EXPECT_TRUE(s.BlankRows(3, 2));
  EXPECT_THROW(s.At(3, 1), HarnessError);
}

TEST_F(TmuxSessionTest, ShowsTextColoursAndCursorAsDrawn) {
  TmuxSession t(
      Shell(R"(printf '\033[2J\033[3;5H\033[0;37;40mgrey\033[0;90;40m dark\033[0;97;40m white'; )"
            R"(printf '\033[0;32;40m\033[10;1Hgreen\033[12;7H'; sleep 30)"));
  ScreenShot s =
      t.WaitFor([](const ScreenShot& x) { return x.Contains("green") && x.CursorRow() == 12; },
                "the last text and the cursor after it");
  EXPECT_EQ(s.Trimmed(3), "    grey dark white");
  // Four cells of "grey", five of " dark" and six of " white": each blank has the colour set just
  // before it.
  EXPECT_EQ(s.Colours(3, 5, 15), "777788888ffffff");
  EXPECT_EQ(s.Colours(10, 1, 5), "22222");
  EXPECT_EQ(s.At(10, 1).bg, 0);
  EXPECT_EQ(s.CursorRow(), 12);
  EXPECT_EQ(s.CursorCol(), 7);
  EXPECT_FALSE(s.Ended());
  EXPECT_EQ(s.Rows(), 25);
  EXPECT_EQ(s.Cols(), 80);
}

TEST_F(TmuxSessionTest, PassesArgumentsUntouchedByTmuxOrAShell) {
  // printf repeats its format for each argument, so the bars show where every argument ends. The
  // arguments with semicolons would end a tmux command if TmuxLiteral did not escape them.
  TmuxSession t(Program({"printf", "%s|", "a  b", "x;", ";", "#{pane_id}", "$HOME", "-t"}));
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.Trimmed(1), "a  b|x;|;|#{pane_id}|$HOME|-t|");
}

TEST_F(TmuxSessionTest, RunsInTheGivenDirectoryAndEnvironment) {
  ScratchDir dir;
  ::setenv("PTYTEST_GONE", "still here", 1);
  // The variable must be set before the session starts, or its absence would prove nothing. The
  // form ${NAME-unset} prints "unset" only for a missing variable, not for an empty one.
  TmuxSession t(
      Program({"/bin/sh", "-c", R"(pwd; echo "$PTYTEST_SET"; echo "${PTYTEST_GONE-unset}")"})
          .In(dir.Path())
          .Env("PTYTEST_SET", "a value")
          .Unset("PTYTEST_GONE"));
  ::unsetenv("PTYTEST_GONE");
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.Trimmed(1), dir.Path().string());
  EXPECT_EQ(s.Trimmed(2), "a value");
  EXPECT_EQ(s.Trimmed(3), "unset");
}

TEST_F(TmuxSessionTest, GivesTheTerminalTheSizeAsked) {
  TmuxSession t(Shell("stty size").Size(100, 30));
  ScreenShot s = t.WaitForExit();
  // stty prints rows before columns, the reverse of the order Size() takes.
  EXPECT_EQ(s.Trimmed(1), "30 100");
  EXPECT_EQ(s.Rows(), 30);
  EXPECT_EQ(s.Cols(), 100);
}

TEST_F(TmuxSessionTest, ResizesTheTerminalAndTheProgramHearsIt) {
  // The shell runs a trap only once its foreground command returns, so the short sleeps keep the
  // answer prompt. "ready" comes after the trap is set, so the resize cannot arrive too early.
  TmuxSession t(Shell("trap 'stty size' WINCH; echo ready; while :; do sleep 0.05; done"));
  t.WaitForText("ready");
  t.Resize(132, 50);
  ScreenShot s = t.WaitForText("50 132");
  EXPECT_EQ(s.Rows(), 50);
  EXPECT_EQ(s.Cols(), 132);
}

TEST_F(TmuxSessionTest, TheTranscriptHoldsTheScrollbackThenTheScreen) {
  // Sixty lines overflow the 25 rows, so the first ones are found only in the scrollback. The two
  // blanks after each number must be trimmed away.
  TmuxSession t(Shell("i=1; while [ $i -le 60 ]; do echo \"line $i  \"; i=$((i+1)); done"));
  t.WaitForExit();
  std::string want;
  for (int i = 1; i <= 60; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(t.Transcript(), want);
}

TEST_F(TmuxSessionTest, TellsHowTheProgramEnded) {
  TmuxSession exits(Shell("exit 3"));
  TmuxSession exits255(Shell("exit 255"));
  TmuxSession killed(Shell("kill -TERM $$"));
  ScreenShot e = exits.WaitForExit();
  EXPECT_TRUE(e.Ended());
  EXPECT_EQ(e.ExitStatus(), 3);
  EXPECT_EQ(e.ExitSignal(), 0);
  EXPECT_EQ(exits255.WaitForExit().ExitStatus(), 255);
  ScreenShot k = killed.WaitForExit();
  EXPECT_TRUE(k.Ended());
  EXPECT_EQ(k.ExitSignal(), 15);
  EXPECT_NE(k.Dump().find("ended by signal 15"), std::string::npos) << k;
}

TEST_F(TmuxSessionTest, ControlCReachesTheProgramAndTheEndIsStillTold) {
  // With exec, sleep takes the shell's place as the process the runner waits for, so the signal
  // that ends it is the one reported.
  TmuxSession t(Shell("echo waiting; exec sleep 30"));
  t.WaitForText("waiting");
  t.Press("C-c");
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.ExitSignal(), 2) << s;
}

// The last bytes a program writes just before it ends are on the final screen,
// and its status with them, also when many programs end at once on a busy
// machine (tmux alone may close a pane before it has read them).
TEST_F(TmuxSessionTest, TheLastOutputAndTheStatusArriveTogetherUnderLoad) {
  constexpr int kSessions = 24;
  std::vector<std::unique_ptr<TmuxSession>> sessions;
  // All sessions start before the first wait, so that their ends overlap.
  for (int i = 0; i < kSessions; ++i)
    sessions.push_back(std::make_unique<TmuxSession>(
        Shell("printf 'first\\n'; sleep 0.0$((RANDOM % 5)); printf 'last " + std::to_string(i) +
              "'; exit " + std::to_string(i + 1))));
  for (int i = 0; i < kSessions; ++i) {
    ScreenShot s = sessions[static_cast<std::size_t>(i)]->WaitForExit();
    EXPECT_EQ(s.Trimmed(1), "first") << s;
    EXPECT_EQ(s.Trimmed(2), "last " + std::to_string(i)) << s;
    // Statuses run from 1 to 24, so a status left at its default of 0 cannot pass.
    EXPECT_EQ(s.ExitStatus(), i + 1) << s;
  }
}

TEST_F(TmuxSessionTest, TheFinalScreenHoldsAllThatWasWritten) {
  TmuxSession t(Shell("i=0; while [ $i -lt 3000 ]; do echo line $i; i=$((i+1)); done; printf END"));
  ScreenShot s = t.WaitForExit();
  // END has no line feed after it and stays on the bottom row, which leaves the last numbered line
  // just above.
  EXPECT_EQ(s.Trimmed(24), "line 2999");
  EXPECT_EQ(s.Trimmed(25), "END");
}

TEST_F(TmuxSessionTest, TypesTextAndPressesNamedKeys) {
  TmuxSession t(Program({"cat"}));
  t.Type("hello; -l #{x}");
  t.Press("Enter");
  // Row 1 is the terminal's echo of the keys; row 2 appears only when cat has received the whole
  // line.
  ScreenShot s = t.WaitFor([](const ScreenShot& x) { return x.Trimmed(2) == "hello; -l #{x}"; },
                           "cat to echo the line");
  EXPECT_EQ(s.Trimmed(1), "hello; -l #{x}");
  // Ctrl-D means end of input only at the start of a line, which the Enter before it provides.
  t.Press("C-d");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

TEST_F(TmuxSessionTest, HearsTheBell) {
  TmuxSession rings(Shell("printf 'ding\\a'"));
  // The silent session shows that the flag is not simply set for every program that ends.
  TmuxSession quiet(Shell("printf 'quiet'"));
  rings.WaitForExit();
  quiet.WaitForExit();
  EXPECT_TRUE(rings.BellRang());
  EXPECT_FALSE(quiet.BellRang());
}

TEST_F(TmuxSessionTest, AWaitInVainNamesItsAimAndShowsTheScreen) {
  TmuxSession t(Shell("echo something else; sleep 30"));
  // Once this text is there, the message of the failing wait below is sure to show it.
  t.WaitForText("something else");
  try {
    t.WaitForText("never shown", std::chrono::milliseconds(100));
    FAIL() << "the wait should have timed out";
  } catch (const HarnessError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("never shown"), std::string::npos) << m;
    // Dump() pads row numbers to three places, hence the two blanks before the 1.
    EXPECT_NE(m.find("  1|something else"), std::string::npos) << m;
    EXPECT_NE(m.find("still running"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace ptytest
