// What voskar sends to a terminal, in bytes, at several sizes: its first page
// (start to the full main screen), a page change (the help page and back),
// Quit, and a flood of 5000 lines from a command, against the bytes of the
// command's own output. Each run is voskar on a pseudo-terminal of its own in
// a demo DOOM directory (mkdemo), TERM=xterm-256color, a UTF-8 locale, keys
// typed once the page they answer is whole; its output read as it comes.
//
//   screen_bench
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Terminal {
  int master = -1;
  pid_t pid = -1;
  std::string seen;  // everything read so far

  Terminal(int cols, int rows, const fs::path& dir, const std::string& comspec) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    std::string slave = ::ptsname(master);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master, TIOCSWINSZ, &ws);
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      ::ioctl(fd, TIOCSCTTY, 0);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::chdir(dir.c_str()) != 0) _exit(127);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::setenv("COMSPEC", comspec.c_str(), 1);
      ::execl(VOSKAR_PATH, VOSKAR_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(master);
  }
  // Reads until `text` has been seen after `from` and nothing more came for
  // 200 ms (the page whole); returns the bytes read since `from`.
  std::size_t ReadUntil(const std::string& text, std::size_t from) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool found = false;
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {
        master, POLLIN, 0
      };
      int r = ::poll(&p, 1, found ? 200 : 1000);
      if (r == 0 && found) break;
      if (r <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      found = found || seen.find(text, from) != std::string::npos;
    }
    if (!found) std::fprintf(stderr, "screen_bench: \"%s\" never came\n", text.c_str());
    return seen.size() - from;
  }
  void Type(const std::string& keys) {
    if (::write(master, keys.data(), keys.size()) < 0) std::perror("screen_bench: write");
  }
};

fs::path Demo(const fs::path& where) {
  fs::remove_all(where);
  std::string cmd = std::string(MKDEMO_PATH) + " '" + where.string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "screen_bench: mkdemo failed\n");
  return where;
}

constexpr const char* kMenuEnd = "at the DOS prompt";

}  // namespace

int main() {
  char tmpl[] = "/tmp/screen-bench-XXXXXX";
  fs::path scratch = ::mkdtemp(tmpl);
  // A command that writes 5000 numbered lines (29 KB) at once.
  fs::path flooder = scratch / "flooder";
  {
    std::ofstream f(flooder);
    f << "#!/bin/sh\ni=1; while [ $i -le 5000 ]; do echo \"line $i\"; i=$((i+1)); done\n";
  }
  fs::permissions(flooder, fs::perms::owner_all);
  std::size_t flood_own = 0;
  for (int i = 1; i <= 5000; ++i) flood_own += std::to_string(i).size() + 6;  // "line N\r\n"

  std::printf("%-10s %12s %12s %8s %14s\n", "terminal", "first page", "help+back", "Quit",
              "flood of 5000");
  struct Size {
    int cols, rows;
  } const sizes[] = {{80, 25}, {80, 24}, {100, 40}};
  for (Size s : sizes) {
    std::size_t first, change, quit, flood;
    {
      Terminal t(s.cols, s.rows, Demo(scratch / "doom"), "/bin/false");
      first = t.ReadUntil(kMenuEnd, 0);
      std::size_t at = t.seen.size();
      t.Type("1");
      change = t.ReadUntil("Press a Key", at);
      at = t.seen.size();
      t.Type("x");
      change += t.ReadUntil(kMenuEnd, at);
      at = t.seen.size();
      t.Type("4");
      quit = t.ReadUntil("\x1b[?1015l", at);
    }
    {
      Terminal t(s.cols, s.rows, Demo(scratch / "doom"), flooder.string());
      t.ReadUntil(kMenuEnd, 0);
      std::size_t at = t.seen.size();
      t.Type("2");
      flood = t.ReadUntil("Stopped before changing", at);
    }
    std::printf("%3dx%-6d %12zu %12zu %8zu %8zu %4.2fx\n", s.cols, s.rows, first, change, quit,
                flood, static_cast<double>(flood) / static_cast<double>(flood_own));
  }
  std::printf(
      "(flood: its own bytes %zu, CR LF line ends; the figure includes the\n"
      " installation's first page and the refusal after the command)\n",
      flood_own);
  fs::remove_all(scratch);
  return 0;
}
