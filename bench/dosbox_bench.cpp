// What the real DOS tools cost through dosshell and DOSBox, as multiples of
// one bare DOSBox start and exit.
//
//   dosbox_bench [--runs N]
//
// Measures, N times each (default 3) and prints the medians: DOSBox started
// with the settings dosshell gives a tool and ended at once; one DOS program
// run by `dosshell /C`; a whole installation and un-installation by voskar
// on a pseudo-terminal of 80x25 in a DOOM directory with the DOS stand-ins of
// tests/dosbox/dos (built with bcc). The programs are this build's. Needs
// dosbox and bcc.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos_fixture.h"

namespace {

namespace fs = std::filesystem;
using dosfixture::OnPath;
using Clock = std::chrono::steady_clock;

// A directory of its own, removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dosbench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The environment of the programs measured: the user's, without the settings
// that would choose another interpreter, DOSBox or time limit.
// The directory of this build's programs comes first on PATH.
void ClearSettings() {
  for (const char* name : {"COMSPEC", "VOSKAR_DOSBOX", "VOSKAR_DOS_TIMEOUT", "VOSKAR_DOS_WINDOW"})
    ::unsetenv(name);
  const char* path = std::getenv("PATH");
  const std::string programs = fs::path(VOSKAR_PATH).parent_path().string();
  ::setenv("PATH", (programs + ":" + (path != nullptr ? path : "")).c_str(), 1);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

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

// voskar on a pseudo-terminal of 80x25 in dir, its output read as it comes;
// once the menu is drawn the key is typed, and the time is taken from there
// until voskar ends.
double Voskar(const fs::path& dir, const fs::path& home, const char* key) {
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ClearSettings();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TERM", "xterm-256color", 1);
    execl(VOSKAR_PATH, VOSKAR_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  Clock::time_point start{}, end{};
  bool typed = false, ended = false;
  int status = 0;
  char buffer[4096];
  // Until voskar has ended: what it writes is read (the terminal would fill
  // and hold it up otherwise), and its end is looked for every few
  // milliseconds, since a process it leaves behind may keep the terminal open.
  while (!ended) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 5) > 0) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0 && !typed) {
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("4) Quit") != std::string::npos) {
          start = Clock::now();
          if (::write(master, key, 1) != 1)
            throw std::runtime_error("cannot type on voskar's terminal");
          typed = true;
        }
      }
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      end = Clock::now();
      ended = true;
    }
  }
  ::close(master);
  if (!typed) throw std::runtime_error("voskar ended before its menu was drawn");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("voskar did not end with status 0");
  return std::chrono::duration<double>(end - start).count();
}

// dosshell /C with the command line, in dir, its outputs thrown away.
double Dosshell(const fs::path& dir, const std::string& command) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ClearSettings();
    execl(DOSSHELL_PATH, DOSSHELL_PATH, "/C", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  WaitFor(pid);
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
  if (std::string why = dosfixture::WhyNoDos(); !why.empty()) {
    std::printf("dosbox_bench: %s\n", why.c_str());
    return 0;
  }

  std::vector<double> bare, command, install, uninstall;
  for (int r = 0; r < runs; ++r) {
    TempDir scratch, doom, home, cwd;
    bare.push_back(BareStart(scratch.Path()));

    {
      std::ofstream probe(cwd.Path() / "PROBE.EXE", std::ios::binary);
      probe << dosfixture::DosProgram("probe");
    }
    command.push_back(Dosshell(cwd.Path(), "probe out=x"));

    dosfixture::MakeDoomDirectory(doom.Path());
    install.push_back(Voskar(doom.Path(), home.Path(), "2"));
    uninstall.push_back(Voskar(doom.Path(), home.Path(), "3"));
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
