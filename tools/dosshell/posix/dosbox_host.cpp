// The POSIX side of running DOS programs in DOSBox: the drives are links in
// the private directory (so that no name in the configuration needs more than
// plain quotes), and one DOSBox serves a whole run of voskar.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "dos_output.h"
#include "dosbox_parts.h"
#include "messages.h"

namespace dosshell::dosbox {

using dos::ChildSetup;
using dos::InterruptsToCommand;
using dos::StartChild;

bool HaveDisplay() {
  return !Setting("DISPLAY").empty() || !Setting("WAYLAND_DISPLAY").empty();
}

std::string WindowVideoDriver() {
  return Setting("DISPLAY").empty() ? "wayland" : "x11";
}

const char* NullDevice() {
  return "/dev/null";
}

std::optional<fs::path> DriveDirectory(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  if (ec) return std::nullopt;
  return link;
}

namespace {

// ---------------------------------------------------------------------------
// One DOSBox for a whole run of voskar. voskar names a private directory of
// the run in DOSSHELL_SESSION (owner: voskar's process id); the first tool
// starts DOSBox there, with a batch loop that takes one command file after
// another (RESCAN makes it see the files we write), and leaves a keeper
// process that ends DOSBox when voskar has gone, asks for the end, or no
// command has come for kIdleSeconds. The next tools find it there. A lock on
// the directory lets one command at a time use it.

constexpr const char* kSessionVariable = "DOSSHELL_SESSION";
constexpr int kIdleSeconds = 30;

// On drive D: of a session; the current drive is C: when a command starts.
std::string LoopBatch() {
  const char* lines[] = {"@ECHO OFF",
                         "ECHO.>D:\\READY.TXT",
                         ":WAIT",
                         "D:",
                         "RESCAN>NUL",
                         "IF NOT EXIST D:\\GO.BAT GOTO WAIT",
                         "C:",
                         "RESCAN>NUL",
                         "CD \\",
                         "CLS",
                         "CALL D:\\GO.BAT",
                         "DEL D:\\GO.BAT",
                         "ECHO.>D:\\DONE.TXT",
                         "GOTO WAIT"};
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// A directory of this user's alone, not a link.
bool OwnPrivateDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::optional<pid_t> PidIn(const fs::path& file) {
  std::string text = ReadFile(file);
  if (text.empty() || text.size() > 12) return std::nullopt;
  pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Running, and not only waiting to be reaped.
bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// Points a drive's link at target.
bool Relink(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

// The keeper: the parent of DOSBox, in a process of its own, until the end.
// It clears up under the session's lock, so never under a command that still
// reads what DOSBox left, and only what is still its own DOSBox's.
[[noreturn]] void Keep(const fs::path& session, const fs::path& dir, const std::string& dosbox,
                       pid_t owner) {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  ChildSetup setup;
  setup.argv = {dosbox, "-conf", (dir / kConfigName).string()};
  setup.env = DosBoxEnvironment(false);
  setup.cwd = dir.string();
  setup.input = NullDevice();
  setup.output = (dir / kLogName).string();
  pid_t pid = 0;
  int lock = -1;
  if (StartChild(setup, pid) == 0) {
    WriteFile(dir / "dosbox.pid", std::to_string(pid));
    for (bool ending = false; !ending;) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      std::error_code ec;
      ending = !Alive(owner) || !fs::exists(session, ec) || fs::exists(session / "end", ec);
      if (!ending) {
        auto used = fs::last_write_time(dir / "used", ec);
        if (!ec && fs::file_time_type::clock::now() - used > std::chrono::seconds(kIdleSeconds)) {
          // Idle: ended only between commands.
          lock = ::open((session / "lock").c_str(), O_RDWR | O_CLOEXEC);
          if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            ending = true;
          } else if (lock >= 0) {
            ::close(lock);
            lock = -1;
          }
        }
      }
      if (!ending) ::usleep(50 * 1000);
    }
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(20 * 1000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (lock < 0) {
    lock = ::open((session / "lock").c_str(), O_RDWR | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX);
  }
  std::error_code ec;
  if (PidIn(dir / "dosbox.pid") == pid || pid == 0)
    fs::remove_all(dir, ec);  // links as links: nothing they lead to
  // A run that ended without clearing up (killed) leaves its directory to us.
  if (!Alive(owner)) fs::remove_all(session, ec);
  _exit(0);
}

}  // namespace

std::optional<int> RunInSession(const std::string& dosbox, const FoundProgram& program,
                                std::string_view tail, const fs::path& cwd,
                                const fs::path& program_dir, bool elsewhere) {
  const std::string session_text = Setting(kSessionVariable);
  if (!OwnPrivateDirectory(session_text)) return std::nullopt;
  const fs::path session = session_text;
  auto owner = PidIn(session / "owner");
  if (!owner || !Alive(*owner)) return std::nullopt;
  int lock = ::open((session / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return std::nullopt;
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  while (::flock(lock, LOCK_EX) != 0)
    if (errno != EINTR) return std::nullopt;

  const std::string& name = program.dos_name;
  const fs::path dir = session / "dosbox", drive_d = dir / kDriveD;
  std::error_code ec;
  auto running = PidIn(dir / "dosbox.pid");
  if (!running || !Alive(*running) || !fs::exists(drive_d / kReadyName, ec)) {
    fs::remove_all(dir, ec);
    bool made = fs::create_directory(dir, ec) && fs::create_directory(drive_d, ec) &&
                Relink(dir / kDriveC, cwd) && Relink(dir / kDriveE, program_dir) &&
                WriteFile(drive_d / kLoopName, LoopBatch()) &&
                WriteFile(drive_d / kRecorderName, ScreenRecorder()) &&
                WriteFile(dir / kConfigName,
                          Config(dir, false, dir / kDriveC, dir / kDriveD, dir / kDriveE, true)) &&
                WriteFile(dir / "used", "");
    if (!made) return std::nullopt;
    pid_t keeper = ::fork();
    if (keeper < 0) return std::nullopt;
    if (keeper == 0) {
      ::close(lock);  // the lock is the command's, not the keeper's
      Keep(session, dir, dosbox, *owner);
    }
    // DOSBox is up when its loop has marked it.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(drive_d / kReadyName, ec)) {
      if (std::chrono::steady_clock::now() > give_up || !fs::exists(dir, ec)) {
        if (auto complaint = DosBoxComplaint(dir / kLogName))
          Say(Msg::kDosBoxFailed, name, ": " + *complaint);
        else
          Say(Msg::kDosBoxClosed, name);
        return 1;
      }
      ::usleep(5 * 1000);
    }
    running = PidIn(dir / "dosbox.pid");
  }

  // The command, handed over whole: written under another name, then renamed.
  WriteFile(dir / "used", "");
  for (const char* f : {kOutputName, kStatusName, kScreenName, kDoneName})
    fs::remove(drive_d / f, ec);
  std::string dos_program = std::string(elsewhere ? "E:\\" : "C:\\") + name;
  if (!Relink(dir / kDriveC, cwd) || !Relink(dir / kDriveE, program_dir) ||
      !WriteFile(drive_d / "GO.TMP", RunBatch(dos_program, tail, false)) ||
      ::rename((drive_d / "GO.TMP").c_str(), (drive_d / kCommandName).c_str()) != 0) {
    Say(Msg::kDosBoxFailed, name, ": no room for its temporary files");
    return 1;
  }
  int limit = TimeLimitSeconds();
  auto start = std::chrono::steady_clock::now();
  bool done = false, closed = false;
  {
    InterruptsToCommand interrupts;
    while (!(done = fs::exists(drive_d / kDoneName, ec))) {
      if (!running || !Alive(*running)) {
        closed = true;
        break;
      }
      if (limit > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(limit))
        break;
      ::usleep(2 * 1000);
    }
  }
  if (!done && !closed && running) {
    // Stopped with its DOSBox, which writes out what the program wrote as it
    // ends; the next command starts another.
    ::kill(*running, SIGTERM);
    for (int i = 0; i < 150 && Alive(*running); ++i) ::usleep(20 * 1000);
    ::kill(*running, SIGKILL);
    for (int i = 0; i < 150 && Alive(*running); ++i) ::usleep(20 * 1000);
  }
  std::string shown = HostText(ReadFile(drive_d / kOutputName));
  std::string screen = ScreenText(ReadFile(drive_d / kScreenName));
  if (!shown.empty() && !screen.empty() && shown.back() != '\n') shown += '\n';
  Write(shown + screen);
  if (!done && !closed) {
    Say(Msg::kDosTimedOut, name, std::to_string(limit));
    return 1;
  }
  std::optional<int> status = StatusOf(ReadFile(drive_d / kStatusName));
  if (!status) {
    Say(Msg::kDosBoxClosed, name);
    return 1;
  }
  return *status;
}

}  // namespace dosshell::dosbox
