// What the safety tests of the installer share: a demo DOOM directory, a
// wrapper named by COMSPEC that counts the commands and can hold, skip or end
// the run at one of them, runs of voskar on the tmux harness, and the
// directory's contents to compare.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ascii.h"
#include "conversion.h"
#include "doom_fixture.h"
#include "run.h"
#include "tmux_session.h"

namespace safetytest {

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using testsupport::Lines;
using voskartest::Bin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::Lines;

// Removes the file of that DOS name, in whatever case the directory has it.
inline void RemoveAnyCase(const ScratchDir& d, const std::string& dos_name) {
  for (const std::string& name : d.Names())
    if (dos::UpperAscii(name) == dos_name) fs::remove(d / name);
}

// Whether another process holds a lock on the file.
inline bool LockHeld(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

inline const std::string kBat =
    "@ECHO OFF\r\n"
    "echo To un-install Voskar TC, type Voskar at the DOS prompt\r\n"
    "pause\r\n"
    "DOOMEXE -file kq-3.wad kq-2.wad kq-1.wad\r\n";

// The wrapper: $1 /C, $2 the line. Files in its directory steer it: "skip"
// holds the number of a command that is not run; "hold-before" and
// "hold-after" the number of one before or after which it writes "waiting"
// (voskar's process id and its own, whole: made aside and renamed) and waits
// while that file exists; "after-N" is a shell snippet run in the DOOM
// directory after command N (a tool that went wrong).
inline std::string Wrapper(const fs::path& notes) {
  std::string n = "'" + notes.string() + "'";
  return "#!/bin/sh\n"
         "notes=" +
         n +
         "\n"
         "k=$(( $(cat \"$notes/count\" 2>/dev/null || echo 0) + 1 )); echo $k > \"$notes/count\"\n"
         "echo \"$2\" >> \"$notes/commands.log\"\n"
         "hold() { if [ \"$k\" = \"$(cat \"$notes/$1\" 2>/dev/null)\" ]; then\n"
         "  echo \"$PPID $$\" > \"$notes/waiting.new\"; mv \"$notes/waiting.new\" "
         "\"$notes/waiting\"\n"
         "  while [ -e \"$notes/waiting\" ]; do sleep 0.05; done; fi; }\n"
         "hold hold-before\n"
         "status=0\n"
         "if [ \"$k\" != \"$(cat \"$notes/skip\" 2>/dev/null)\" ]; then '" +
         Bin("dosshell") +
         "' \"$@\"; status=$?; fi\n"
         "hold hold-after\n"
         "if [ -e \"$notes/after-$k\" ]; then . \"$notes/after-$k\"; fi\n"
         "exit $status\n";
}

// A demo DOOM directory, a notes directory for the wrapper, and runs of voskar.
inline const char* const kInstalling =
    "The last installation did not finish: press 2 to complete it, 3 to undo it.";
inline const char* const kUninstalling =
    "The last un-installation did not finish: press 3 to complete it.";

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  void MakeDemo(const ScratchDir& d, const char* version = "1.2") {
    std::string make =
        Bin("mkdemo") + " '" + d.Path().string() + "' --doom " + version + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  Program Voskar(const ScratchDir& d, const std::vector<std::string>& args = {}) {
    std::vector<std::string> command = {Bin("voskar")};
    command.insert(command.end(), args.begin(), args.end());
    return InDoom(d, command);
  }
  // voskar run by strace with these options (its own calls only: the
  // commands run through the wrapper untraced). The sanitizers' leak check,
  // which cannot work in a traced program, is off.
  Program TracedVoskar(const ScratchDir& d, std::vector<std::string> strace) {
    strace.insert(strace.begin(), "strace");
    strace.push_back(Bin("voskar"));
    Program traced = InDoom(d, strace);
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      traced.Env("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
    return traced;
  }
  // The command in d, with the wrapper as COMSPEC (written afresh) and the
  // staged programs first on PATH.
  Program InDoom(const ScratchDir& d, const std::vector<std::string>& command) {
    notes_.Write("wrapper.sh", Wrapper(notes_.Path()));
    ::chmod((notes_ / "wrapper.sh").c_str(), 0755);
    std::string path =
        std::string(VOSKAR_STAGE_BIN) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    return Program(command)
        .In(d.Path())
        .Env("COMSPEC", (notes_ / "wrapper.sh").string())
        .Env("PATH", path);
  }
  // Runs the key to the end; the final screen.
  ScreenShot Choose(const ScratchDir& d, const char* key, int status = 0,
                    ScreenShot* menu = nullptr, const std::vector<std::string>& args = {}) {
    TmuxSession t(Voskar(d, args));
    ScreenShot m = t.WaitForText("4) Quit");
    if (menu) *menu = m;
    t.Type(key);
    ScreenShot end = t.WaitForExit(60s);
    EXPECT_EQ(end.ExitStatus(), status) << end;
    return end;
  }
  std::vector<std::string> Commands() {
    return Lines(notes_.Exists("commands.log") ? notes_.Read("commands.log") : "");
  }
  void ForgetCommands() {
    for (const char* f :
         {"commands.log", "count", "skip", "hold-before", "hold-after", "hold-cut", "waiting"})
      fs::remove(notes_ / f);
    for (const auto& e : fs::directory_iterator(notes_.Path()))
      if (e.path().filename().string().rfind("after-", 0) == 0) fs::remove(e.path());
  }
  // Waits until the wrapper holds; kills voskar and the wrapper as a power
  // loss would.
  void KillWhenHeld(TmuxSession& t) {
    t.WaitFor([&](const ScreenShot&) { return notes_.Exists("waiting"); }, "the wrapper to hold",
              60s);
    std::istringstream ids(notes_.Read("waiting"));
    pid_t voskar = 0, wrapper = 0;
    ids >> voskar >> wrapper;
    ASSERT_GT(voskar, 0);
    ASSERT_EQ(::kill(voskar, SIGKILL), 0);
    ::kill(wrapper, SIGKILL);
    t.WaitForExit(20s);
  }
  // Starts voskar in d, presses key and kills the run where the notes hold it.
  void PressAndKill(const ScratchDir& d, const char* key) {
    {
      TmuxSession t(Voskar(d));
      t.WaitForText("4) Quit");
      t.Type(key);
      KillWhenHeld(t);
    }
    ForgetCommands();
  }
  // The next start offers to undo the installation; key 3 undoes it and
  // leaves d as `untouched` was, but for the backups.
  void ExpectKey3Undoes(const ScratchDir& d, const ScratchDir& untouched) {
    TmuxSession t(Voskar(d));
    ScreenShot menu = t.WaitForText("4) Quit");
    EXPECT_EQ(menu.Trimmed(7), kInstalling) << menu;
    t.Type("3");
    ScreenShot end = t.WaitForExit(60s);
    EXPECT_EQ(end.ExitStatus(), 0) << end;
    EXPECT_NE(end.FindRow("The unfinished installation has been undone."), 0) << end;
    std::vector<std::string> left;
    for (const std::string& f : Contents(d)) {
      std::string name = f.substr(0, f.find(' '));
      if (!IsBackup(name)) left.push_back(f);
    }
    EXPECT_EQ(left, Contents(untouched)) << end;
  }
  // The copies of DOOM.EXE and DOOM.WAD an installation keeps until it ends
  // removed, as a run of a build that kept none leaves the directory.
  static void DropRollbackCopies(const ScratchDir& d) {
    for (const char* name : {conversion::kDoomExe, conversion::kDoomWad})
      fs::remove(d / ("." + std::string(name) + ".before"));
  }
  // What an installation makes that an undo may leave, as an un-installation does.
  static bool IsBackup(const std::string& name) {
    for (const std::string& made : conversion::MadeByInstallation())
      if (made == name && made != conversion::kMovedExe && made != conversion::kLauncher)
        return true;
    return false;
  }
  // Every file of the directory, with its size and a digest of its bytes.
  static std::vector<std::string> Contents(const ScratchDir& d) {
    std::vector<std::string> out;
    for (const std::string& name : d.Names()) {
      if (fs::is_symlink(d / name)) {
        out.push_back(name + " -> " + fs::read_symlink(d / name).string());
        continue;
      }
      if (fs::is_directory(d / name)) {
        out.push_back(name + "/");
        continue;
      }
      std::string bytes = d.Read(name);
      out.push_back(name + " " + std::to_string(bytes.size()) + " bytes #" +
                    std::to_string(std::hash<std::string>{}(bytes) % 1000000));
    }
    return out;
  }
  ScratchDir notes_;
};

}  // namespace safetytest
