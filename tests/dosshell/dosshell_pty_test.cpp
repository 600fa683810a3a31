// PAUSE on a real terminal: dosshell waits for one key press, does not echo it,
// and ends the line; the batch file then goes on.

#include <gtest/gtest.h>

#include <string>

#include "tmux_session.h"

namespace {

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;

const std::string kDosshell = std::string(VOSKAR_STAGE_BIN) + "/dosshell";
constexpr std::string_view kPressAnyKey = "Press any key to continue . . .";

TEST(DosshellPtyTest, PauseWaitsForOneKeyPress) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot be run here";
  ScratchDir dir;
  dir.Write("T.BAT", "@echo before\r\n@pause\r\n@echo after\r\n");
  TmuxSession session(Program({kDosshell, "/C", "t"}).In(dir.Path()));

  ScreenShot waiting = session.WaitForText(kPressAnyKey);
  EXPECT_FALSE(waiting.Ended()) << waiting;
  EXPECT_FALSE(waiting.Contains("after")) << waiting;
  EXPECT_EQ(waiting.CursorRow(), 2);
  EXPECT_EQ(waiting.CursorCol(), static_cast<int>(kPressAnyKey.size()) + 1);

  session.Type("q");
  ScreenShot done = session.WaitForExit();
  EXPECT_EQ(done.Trimmed(1), "before") << done;
  EXPECT_EQ(done.Trimmed(2), kPressAnyKey) << done;
  EXPECT_EQ(done.Trimmed(3), "after") << done;
  EXPECT_EQ(done.ExitStatus(), 0);
}

}  // namespace
