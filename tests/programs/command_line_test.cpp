// The longest command line a program can hand the interpreter: DOS holds 124
// characters after "/C "; one more is Illegal function call (error 5), and
// then no command runs at all.

#include <gtest/gtest.h>

#include <string>

#include "recording_shell.h"
#include "run.h"
#include "scratch_dir.h"

namespace {

TEST(CommandLine, LongerThan124CharactersIsError5AndRunsNothing) {
  struct Case {
    std::size_t length;
    int status;
    const char* says;  // "" for a line that ran
  } const cases[] = {
      {5, 0, ""},
      {123, 0, ""},
      {124, 0, ""},
      {125, 255, "Illegal function call in module PROBE    at address "},
      {300, 255, "Illegal function call in module PROBE    at address "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    testsupport::ScratchDir d, bin;
    const std::string sized = "echo " + std::string(c.length - 5, 'x');
    testsupport::Process p;
    p.argv = {RUN_COMMAND_PROBE, sized};
    p.dir = d.Path();
    p.set_env = {{"COMSPEC", testsupport::RecordingShell{}.WriteIn(bin, "shell").string()}};
    testsupport::RunResult r = testsupport::RunProcess(p);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ(testsupport::ReadFile(bin / "commands.log"), sized + "\n");
    } else {
      EXPECT_FALSE(bin.Exists("commands.log")) << "nothing ran";
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
  }
}

}  // namespace
