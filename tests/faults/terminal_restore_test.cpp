// The terminal is given back as it was found, however a run ends: voskar and
// kelpo killed with SIGINT, SIGTERM or SIGHUP, or stopped with Ctrl-C, while
// they wait for a key, while voskar runs a command, and while kelpo works
// through a long table. A shell on the pane notes the terminal's settings
// before and after the program (stty -g) and the program's process id, so that
// the signal reaches the program itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faults_support.h"

namespace {

using namespace std::chrono_literals;
using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
namespace fs = std::filesystem;

// $1: the directory for the notes; the rest: the program and its arguments.
// The shell itself lives through a Ctrl-C meant for the program.
constexpr const char* kWatcher =
    "w=$1; shift\n"
    "trap : INT\n"
    "stty -g > \"$w/mode.before\"\n"
    "sh -c 'echo $$ > \"$0/prog.pid\"; exec \"$@\"' \"$w\" \"$@\"\n"
    "echo $? > \"$w/prog.status\"\n"
    "stty -g > \"$w/mode.after\"\n"
    "echo shell again\n";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Stage {
  kMainScreen,   // voskar waits for a menu key
  kErrorReport,  // voskar waits at "Press any key to return to system"
  kCommand,      // voskar waits for the command interpreter (a script that waits)
  kLongTable,    // kelpo writes the records of a long table
};

struct Case {
  const char* label;
  Stage stage;
  int signal;            // sent to the program; 0: Ctrl-C typed on the terminal
  bool program_goes_on;  // the program outlives the signal and ends by itself
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

const Case kCases[] = {
    {"main_screen_SIGINT", Stage::kMainScreen, SIGINT, false},
    {"main_screen_SIGTERM", Stage::kMainScreen, SIGTERM, false},
    {"main_screen_SIGHUP", Stage::kMainScreen, SIGHUP, false},
    {"main_screen_CtrlC", Stage::kMainScreen, 0, false},
    {"error_report_SIGINT", Stage::kErrorReport, SIGINT, false},
    {"error_report_SIGTERM", Stage::kErrorReport, SIGTERM, false},
    {"error_report_SIGHUP", Stage::kErrorReport, SIGHUP, false},
    // While a command runs, an interrupt is the command's business, as with
    // system(): voskar lets it pass, and when the command ends stops the
    // installation there (exit status 1) without writing the launcher.
    {"command_SIGINT", Stage::kCommand, SIGINT, true},
    {"command_CtrlC", Stage::kCommand, 0, true},
    {"command_SIGTERM", Stage::kCommand, SIGTERM, false},
    {"command_SIGHUP", Stage::kCommand, SIGHUP, false},
    {"long_table_SIGINT", Stage::kLongTable, SIGINT, false},
    {"long_table_SIGTERM", Stage::kLongTable, SIGTERM, false},
    {"long_table_SIGHUP", Stage::kLongTable, SIGHUP, false},
};

class TerminalAfterASignal : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  ScratchDir doom_, notes_;
};

// A table of many small records. kelpo is held at its second screen update
// (the first after its title), whatever its speed: in the
// middle of the records when it takes longer than a screen refresh, after the
// last one when it is faster.
std::string LongTable(std::string& exe) {
  std::string t = "Kelpo Ver1.0 String Table\r\n32767\r\n";
  for (int k = 0; k < 32767; ++k) {
    std::size_t position = 1000 + 3 * static_cast<std::size_t>(k);
    t += "##," + std::to_string(position) + ",3\r\nXYZ\r\n";
    exe.replace(position - 1, 3, "XYZ");
  }
  return t;
}

TEST_P(TerminalAfterASignal, TheTerminalModeIsRestored) {
  const Case& c = GetParam();
  const std::string exe = faults::Doom12Exe();
  std::string patched = exe;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  if (c.stage == Stage::kLongTable) {
    doom_.Write("DOOM.EXE", exe);
    doom_.Write("LONG.STR", LongTable(patched));
    argv = faults::HeldAtWrite(2, notes_ / "held", {faults::kKelpo, "long.str"});
  } else {
    voskartest::DoomDir{.version = 1}.MakeIn(doom_);
    argv = {faults::kVoskar};
    if (c.stage == Stage::kErrorReport)
      env.emplace_back("COMSPEC", (notes_ / "no-such-shell").string());
    if (c.stage == Stage::kCommand) {
      notes_.Write("waiter.sh", "#!/bin/sh\necho command running: \"$2\"\nwhile [ ! -e '" +
                                    (notes_ / "release").string() + "' ] && [ -d '" +
                                    notes_.Path().string() + "' ]; do sleep 0.05; done\n");
      ::chmod((notes_ / "waiter.sh").c_str(), 0755);
      env.emplace_back("COMSPEC", (notes_ / "waiter.sh").string());
    }
  }
  std::vector<std::string> shell = {"/bin/sh", "-c", kWatcher, "sh", notes_.Path().string()};
  shell.insert(shell.end(), argv.begin(), argv.end());
  Program program(shell);
  program.In(doom_.Path());
  for (const auto& [k, v] : env) program.Env(k, v);
  TmuxSession t(program);

  switch (c.stage) {
    case Stage::kMainScreen:
      t.WaitForText("4) Quit");
      break;
    case Stage::kErrorReport:
      t.WaitForText("4) Quit");
      t.Type("2");
      t.WaitForText("Press any key to return to system");
      break;
    case Stage::kCommand:
      t.WaitForText("4) Quit");
      t.Type("2");
      t.WaitForText("command running");
      break;
    case Stage::kLongTable:
      t.WaitFor([&](const ScreenShot&) { return fs::exists(notes_ / "held"); },
                "kelpo held at a screen update", 60s);
      break;
  }
  // The program itself: kelpo, not what holds it.
  std::string pid_text = ReadText(notes_ / (c.stage == Stage::kLongTable ? "held" : "prog.pid"));
  ASSERT_FALSE(pid_text.empty());
  pid_t pid = std::stoi(pid_text);
  if (c.signal != 0) {
    ASSERT_EQ(::kill(pid, c.signal), 0);
  } else {
    t.Press("C-c");
  }
  if (c.stage == Stage::kCommand) {
    // Once voskar has gone or let the signal pass, the command may end.
    if (c.program_goes_on)
      // (A Ctrl-C also ends the command, and voskar then stops by itself.)
      t.WaitFor(
          [&](const ScreenShot&) {
            return ::kill(pid, 0) == 0 || fs::exists(notes_ / "prog.status");
          },
          "voskar alive or ended by itself");
    else
      t.WaitFor([&](const ScreenShot&) { return fs::exists(notes_ / "prog.status"); },
                "voskar to end");
    notes_.Write("release", "");
  }
  ScreenShot s = t.WaitForExit(60s);

  bool interrupted = c.signal == 0 || c.signal == SIGINT;
  int expected_status = c.program_goes_on ? (c.stage == Stage::kCommand && interrupted ? 1 : 0)
                                          : 128 + (c.signal == 0 ? SIGINT : c.signal);
  EXPECT_EQ(ReadText(notes_ / "prog.status"), std::to_string(expected_status) + "\n") << s;
  std::string before = ReadText(notes_ / "mode.before"), after = ReadText(notes_ / "mode.after");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before) << "the terminal's settings differ after the program" << s;
  // The colours are back to the terminal's own for what follows.
  int row = s.FindRow("shell again");
  ASSERT_NE(row, 0) << s;
  int col = static_cast<int>(s.Row(row).find("shell again")) + 1;
  EXPECT_EQ(s.Colours(row, col, 11), std::string(11, '.')) << s;

  // Nothing is damaged: kelpo leaves every byte as it was or as the table has
  // it; voskar killed before its last step has not written the launcher.
  if (c.stage == Stage::kLongTable) {
    std::string now = doom_.Read("DOOM.EXE");
    ASSERT_EQ(now.size(), exe.size());
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != exe[i]) {
        ASSERT_EQ(now[i], patched[i]) << "offset " << i;
      }
  } else {
    EXPECT_EQ(doom_.Read("DOOM.EXE"), voskartest::Executable(1));
    EXPECT_EQ(doom_.Exists("DOOM.BAT"), c.program_goes_on && !interrupted);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalAfterASignal, ::testing::ValuesIn(kCases),
                         faults::LabelOf<Case>);

}  // namespace

namespace {

// Ctrl-Z at the main screen and fg: the shell has the terminal in its own mode
// while voskar is stopped, and voskar takes single keys again once continued.
TEST(TerminalAfterAStop, VoskarTakesSingleKeysAgainAfterFg) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir doom;
  voskartest::DoomDir{.version = 1}.MakeIn(doom);
  // An interactive shell, with job control.
  TmuxSession t(Program({"/bin/sh", "-i"}).In(doom.Path()).Env("PS1", "$ ").Env("ENV", ""));
  t.WaitForText("$");
  t.Type("stty -g > mode.before; " + faults::kVoskar);
  t.Press("Enter");
  t.WaitForText("4) Quit");
  t.Press("C-z");
  t.WaitForText("Stopped");
  t.Type("fg");
  t.Press("Enter");
  // Continued, voskar draws its whole screen again over what the shell wrote.
  t.WaitFor(
      [](const ScreenShot& s) {
        bool menu = false;
        for (int row = 1; row <= s.Rows(); ++row) {
          if (s.Trimmed(row).find("Stopped") != std::string::npos) return false;
          if (s.Trimmed(row).starts_with("$")) return false;
          menu = menu || s.Trimmed(row).find("4) Quit") != std::string::npos;
        }
        return menu;
      },
      "voskar to draw its screen again after fg");
  // Without Enter: a key that waited for a line would not show the help page.
  t.Type("1");
  t.WaitForText("Press a Key");
  t.Type("x");
  t.WaitForText("4) Quit");
  t.Type("4");
  t.WaitFor([](const ScreenShot& s) { return s.Trimmed(1) == "$"; }, "voskar to end");
  t.Type("stty -g > mode.after; exit");
  t.Press("Enter");
  t.WaitForExit();
  EXPECT_EQ(ReadText(doom / "mode.after"), ReadText(doom / "mode.before"));
  EXPECT_FALSE(ReadText(doom / "mode.before").empty());
}

}  // namespace
