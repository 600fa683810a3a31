// What the real DOS tools cost through dosshell and DOSBox, as multiples of
// one bare DOSBox start and exit.
//
//   dosbox_bench [--runs N]
//
// Measures, N times each (default 3) and prints the medians: DOSBox started
// with the settings dosshell gives a tool and ended at once; one DOS program
// run by `dosshell /C`; a whole installation and un-installation by voskar
// on a terminal (tmux) in a DOOM directory with the DOS stand-ins of
// tests/dosbox/dos (built with bcc). Needs dosbox, bcc and tmux.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dosbox_support.h"
#include "tmux_session.h"

namespace {

using namespace dosboxtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// DOSBox with no display, no sound and an autoexec that only exits.
double BareStart(const fs::path& dir) {
  const fs::path conf = dir / "bare.conf";
  std::ofstream(conf) << "[sdl]\nfullscreen=false\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                         "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
                         "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                         "[midi]\nmpu401=none\nmididevice=none\n[joystick]\njoysticktype=none\n"
                         "[dos]\nkeyboardlayout=none\n[autoexec]\nEXIT\n";
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string dosbox = OnPath("dosbox");
    execl(dosbox.c_str(), dosbox.c_str(), "-conf", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  return Since(start);
}

// voskar on a terminal, the menu key pressed, until it ends.
double Voskar(const ptytest::ScratchDir& d, const ptytest::ScratchDir& home, const char* key) {
  ptytest::Program p({Installed("voskar")});
  p.In(d.Path())
      .Unset("COMSPEC")
      .Unset("VOSKAR_DOSBOX")
      .Unset("VOSKAR_DOS_TIMEOUT")
      .Env("PATH", PathWithInstalled())
      .Env("HOME", home.Path().string());
  ptytest::TmuxSession t(p);
  t.WaitForText("4) Quit");
  auto start = Clock::now();
  t.Type(key);
  t.WaitForExit(300s);
  return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::printf("usage: %s [--runs N]\n", argv[0]);
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }
  if (std::string why = WhyNoDos(); !why.empty()) {
    std::printf("dosbox_bench: %s\n", why.c_str());
    return 0;
  }
  if (!ptytest::TmuxSession::Available()) {
    std::printf("dosbox_bench: tmux is not installed\n");
    return 0;
  }

  std::vector<double> bare, command, install, uninstall;
  for (int r = 0; r < runs; ++r) {
    ptytest::ScratchDir scratch, doom, home;
    bare.push_back(BareStart(scratch.Path()));

    ptytest::ScratchDir cwd;
    cwd.Write("PROBE.EXE", DosProgram("probe"));
    Env env;
    env.set = {{"PATH", PathWithInstalled()}};
    env.unset = {"VOSKAR_DOSBOX", "VOSKAR_DOS_TIMEOUT", "VOSKAR_DOS_WINDOW", "COMSPEC"};
    auto start = Clock::now();
    RunCaptured(cwd.Path(), {Installed("dosshell"), "/C", "probe out=x"}, env);
    command.push_back(Since(start));

    MakeDoomDirectory(doom.Path());
    install.push_back(Voskar(doom, home, "2"));
    uninstall.push_back(Voskar(doom, home, "3"));
  }
  double b = Median(bare);
  std::printf("runs: %d (medians)\n\n", runs);
  std::printf("%-44s %8.3f s\n", "bare DOSBox start and exit", b);
  std::printf("%-44s %8.3f s %6.2f x bare\n", "one DOS program through dosshell /C",
              Median(command), Median(command) / b);
  std::printf("%-44s %8.3f s %6.2f x bare\n", "installation with the DOS tools", Median(install),
              Median(install) / b);
  std::printf("%-44s %8.3f s %6.2f x bare\n", "un-installation with the DOS tools",
              Median(uninstall), Median(uninstall) / b);
  return 0;
}
