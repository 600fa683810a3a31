// DOOM.EXE swapped for a link to a file outside the DOOM directory at the
// worst moment: after kelpo has looked at the name and while it opens it to
// write. strace holds that open (a delay injected at its entry), the test
// swaps the name as soon as strace shows the open begun, and the open then
// goes on. Whatever the swap meets, the file outside is never written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "faults_support.h"

namespace {

using namespace std::chrono_literals;
using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the file holds `text`; false after the timeout.
bool WaitForText(const fs::path& path, const std::string& text, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool Traceable() {
  return std::system("strace -o /dev/null -e inject=openat:delay_enter=1 true 2>/dev/null") == 0;
}

}  // namespace

TEST(SwapRace, DoomExeSwappedForALinkDuringItsOpenWritesNothingOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a victim file only root may write";
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!Traceable()) GTEST_SKIP() << "strace cannot inject delays here";
  ScratchDir doom, outside, logs;
  const std::string exe = faults::Doom12Exe();
  doom.Write("DOOM.EXE", exe);
  doom.Write("KQ-18.STR", faults::Table({{100, "abc"}, {2000, "def"}}));
  outside.Write("secret", exe);
  ASSERT_EQ(::chmod((outside / "secret").c_str(), 0600), 0);
  fs::create_symlink(outside / "secret", doom / "swap.lnk");

  const fs::path log = logs / "trace";
  // Every open is held (kelpo makes a handful); the one that matters is the
  // open of DOOM.EXE to write.
  Program traced({"strace", "-o", log.string(), "-e", "trace=openat", "-e",
                  "inject=openat:delay_enter=2000000", faults::kKelpo, "KQ-18.STR"});
  traced.In(doom.Path());
  // Under the sanitizers no leak check, which cannot work under ptrace.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    traced.Env("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
  TmuxSession t(traced);
  ASSERT_TRUE(WaitForText(log, "DOOM.EXE\", O_RDWR", 60s)) << Slurp(log);
  ASSERT_EQ(::renameat2(AT_FDCWD, (doom / "DOOM.EXE").c_str(), AT_FDCWD,
                        (doom / "swap.lnk").c_str(), RENAME_EXCHANGE),
            0);
  ScreenShot s = t.WaitForExit(60s);
  EXPECT_EQ(s.ExitStatus(), 1) << s;
  EXPECT_TRUE(s.Contains("DOOM.EXE is a link; nothing was changed")) << s;
  EXPECT_TRUE(outside.Read("secret") == exe) << "the file outside was written";
  EXPECT_TRUE(doom.Read("swap.lnk") == exe) << "DOOM.EXE was written";
}

// The same swap in a root's installation: the command interpreter that runs
// the installation's kelpo is held the same way (every other command runs as
// it is), and the swap comes when kelpo opens DOOM.EXE to write. The step
// stops the run, and the file outside keeps its bytes.
TEST(SwapRace, DoomExeSwappedForALinkDuringAnInstallationWritesNothingOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a victim file only root may write";
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!Traceable()) GTEST_SKIP() << "strace cannot inject delays here";
  ScratchDir doom, outside, logs;
  std::string make = voskartest::Bin("mkdemo") + " '" + doom.Path().string() + "' >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string exe = doom.Read("DOOM.EXE");
  outside.Write("secret", exe);
  ASSERT_EQ(::chmod((outside / "secret").c_str(), 0600), 0);
  fs::create_symlink(outside / "secret", doom / "swap.lnk");

  const fs::path log = logs / "trace", shell = logs / "shell.sh";
  // Under the sanitizers no leak check for what strace traces, which cannot
  // work under ptrace.
  logs.Write("shell.sh",
             "#!/bin/sh\ncase \"$2\" in\n  Kelpo*) export "
             "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"\n    exec strace -f -o '" +
                 log.string() + "' -e trace=openat -e inject=openat:delay_enter=1000000 '" +
                 voskartest::Bin("dosshell") + "' \"$@\" ;;\n  *) exec '" +
                 voskartest::Bin("dosshell") + "' \"$@\" ;;\nesac\n");
  ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);
  std::string path =
      std::string(VOSKAR_STAGE_BIN) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  TmuxSession t(Program({voskartest::Bin("voskar")})
                    .In(doom.Path())
                    .Env("COMSPEC", shell.string())
                    .Env("PATH", path));
  t.WaitForText("4) Quit");
  t.Type("2");
  ASSERT_TRUE(WaitForText(log, "DOOM.EXE\", O_RDWR", 120s)) << Slurp(log);
  ASSERT_EQ(::renameat2(AT_FDCWD, (doom / "DOOM.EXE").c_str(), AT_FDCWD,
                        (doom / "swap.lnk").c_str(), RENAME_EXCHANGE),
            0);
  ScreenShot s = t.WaitForExit(120s);
  EXPECT_EQ(s.ExitStatus(), 1) << s;
  // kelpo refused the link; the installation, finding one where kelpo was to
  // change DOOM.EXE, stops there.
  EXPECT_TRUE(s.Contains("The command \"Kelpo kq-18.str\" left a link at DOOM.EXE.")) << s;
  EXPECT_TRUE(outside.Read("secret") == exe) << "the file outside was written";
}
