#include "dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>  // mkdtemp
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "dos_output.h"
#include "messages.h"

extern char** environ;

namespace dosshell {

using dos::ChildEnd;
using dos::ChildSetup;
using dos::InterruptsToCommand;
using dos::StartChild;
using dos::StopChild;
using dos::WaitChild;

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultTimeoutSeconds = 120;

// Names inside the private directory of one run. Drive C: is a link to the
// current directory and E: one to the program's own directory when that is
// another; D: holds this run's own files and nothing else.
constexpr const char* kConfigName = "dosbox.conf";
constexpr const char* kLogName = "dosbox.log";
constexpr const char* kDriveC = "drive-c";
constexpr const char* kDriveD = "drive-d";
constexpr const char* kDriveE = "drive-e";
// On drive D:, as DOSBox stores the names it creates.
constexpr const char* kBatchName = "RUN.BAT";
constexpr const char* kRecorderName = "SCREEN.COM";
constexpr const char* kOutputName = "OUTPUT.TXT";
constexpr const char* kStatusName = "STATUS.TXT";
constexpr const char* kScreenName = "SCREEN.BIN";
// A session's: the loop, the command handed over, and its marks.
constexpr const char* kLoopName = "LOOP.BAT";
constexpr const char* kCommandName = "GO.BAT";
constexpr const char* kReadyName = "READY.TXT";
constexpr const char* kDoneName = "DONE.TXT";

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindDosBox() {
  std::string named = Setting("VOSKAR_DOSBOX");
  if (named.empty()) named = "dosbox";
  if (named.find('/') != std::string::npos) {
    if (IsExecutableFile(named)) return named;
    return std::nullopt;
  }
  for (const std::string& dir : PathDirectories()) {
    std::string path = dir + "/" + named;
    if (IsExecutableFile(path)) return path;
  }
  return std::nullopt;
}

// Seconds, 0 for no limit.
int TimeLimitSeconds() {
  std::string text = Setting("VOSKAR_DOS_TIMEOUT");
  if (text.empty() || text.size() > 7) return kDefaultTimeoutSeconds;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultTimeoutSeconds;
  return std::stoi(text);
}

bool WantsWindow(bool from_batch) {
  std::string choice = Setting("VOSKAR_DOS_WINDOW");
  for (char& c : choice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (choice == "never") return false;
  if (choice == "always") return true;
  return from_batch;
}

bool HaveDisplay() {
  return !Setting("DISPLAY").empty() || !Setting("WAYLAND_DISPLAY").empty();
}

// Where the private directory goes: TMPDIR, unless its name holds characters
// that would need quoting in DOSBox's configuration.
std::string TemporaryRoot() {
  std::string dir = Setting("TMPDIR");
  bool plain = dir.starts_with("/") && std::all_of(dir.begin(), dir.end(), [](char c) {
                 return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' ||
                        c == '_' || c == '-';
               });
  return plain ? dir : "/tmp";
}

// A directory of this run's own, removed with all in it at the end. The links
// to the drives are removed as links: nothing they lead to is touched.
class PrivateDir {
 public:
  PrivateDir() {
    std::string name = TemporaryRoot() + "/dosshell-dosbox.XXXXXX";
    if (::mkdtemp(name.data())) path_ = name;
  }
  ~PrivateDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  bool Made() const { return !path_.empty(); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

bool WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line of a DOS batch file: "%" stands for itself only when doubled.
std::string BatchText(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Runs the program and leaves its exit status in STATUS.TXT; without a window,
// its output in OUTPUT.TXT and the screen it leaves in SCREEN.BIN.
std::string RunBatch(const std::string& program, std::string_view tail, bool window) {
  std::vector<std::string> lines = {"@ECHO OFF"};
  std::string command = BatchText(program) + BatchText(tail);
  // The redirection comes first, so that the tail reaches the program as typed.
  lines.push_back(window ? command : std::string(">D:\\") + kOutputName + " " + command);
  // ERRORLEVEL n holds for every status of n and more: the last SET that runs
  // is the status itself.
  lines.push_back("SET RC=0");
  for (int n = 1; n <= 255; ++n)
    lines.push_back("IF ERRORLEVEL " + std::to_string(n) + " SET RC=" + std::to_string(n));
  lines.push_back(std::string("ECHO %RC%>D:\\") + kStatusName);
  if (!window) lines.push_back(std::string("D:\\") + kRecorderName);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// With `loop`, DOSBox runs LOOP.BAT, which takes one command after another
// (a session, below), and drive E: is always mounted.
std::string Config(const fs::path& dir, bool window, bool drive_e, bool loop = false) {
  std::string c;
  c += "[sdl]\nfullscreen=false\nmapperfile=" + (dir / "mapper.map").string() + "\n";
  c += "[dosbox]\ncaptures=" + (dir / "capture").string() + "\n";
  if (!window) {
    // A tool needs no sound, no devices and no waiting for a display.
    c += "[cpu]\ncycles=max\n";
    c += "[mixer]\nnosound=true\n";
    c += "[sblaster]\nsbtype=none\n";
    c += "[gus]\ngus=false\n";
    c += "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n";
    c += "[midi]\nmpu401=none\nmididevice=none\n";
    c += "[joystick]\njoysticktype=none\n";
    c += "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n";
    c += "[dos]\nkeyboardlayout=none\n";
  }
  c += "[autoexec]\n@ECHO OFF\n";
  c += "MOUNT C \"" + (dir / kDriveC).string() + "\"\n";
  c += "MOUNT D \"" + (dir / kDriveD).string() + "\"\n";
  if (drive_e) c += "MOUNT E \"" + (dir / kDriveE).string() + "\"\n";
  c += "C:\nCLS\nCALL D:\\" + std::string(loop ? kLoopName : kBatchName) + "\nEXIT\n";
  return c;
}

// The environment for DOSBox: this one, with SDL's drivers chosen. Without a
// window, drivers that need no display and no sound device. With one, the
// display's own: SDL would otherwise fall back to drawing in text on DOSBox's
// output, where nobody sees it. A driver the user has chosen stays.
std::vector<std::string> DosBoxEnvironment(bool window) {
  std::string video = window ? Setting("SDL_VIDEODRIVER") : "dummy";
  if (video.empty()) video = Setting("DISPLAY").empty() ? "wayland" : "x11";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("SDL_VIDEODRIVER=")) continue;
    if (!window && entry.starts_with("SDL_AUDIODRIVER=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("SDL_VIDEODRIVER=" + video);
  if (!window) env.push_back("SDL_AUDIODRIVER=dummy");
  return env;
}

// What DOSBox said when it gave up ("Exit to error: ..."), or nothing. Its
// exit status tells nothing: it is 0 either way.
std::optional<std::string> DosBoxComplaint(const fs::path& log) {
  std::string text = ReadFile(log);
  std::size_t at = text.find("Exit to error:");
  if (at == std::string::npos) return std::nullopt;
  std::string line = text.substr(at, text.find('\n', at) - at);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<int> StatusOf(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  return std::stoi(std::string(text.substr(0, n)));
}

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
  setup.input = "/dev/null";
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

// Runs the program in the session's DOSBox, starting it when there is none.
// Nothing when the session cannot be used; the caller then runs a DOSBox of
// its own.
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
                WriteFile(dir / kConfigName, Config(dir, false, true, true)) &&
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

}  // namespace

int RunDosProgram(const FoundProgram& program, std::string_view tail, bool from_batch) {
  const std::string& name = program.dos_name;
  std::optional<std::string> dosbox = FindDosBox();
  if (!dosbox) {
    // A setting that names no program is a mistake in the setting, which
    // installing the package would not mend.
    std::string setting = Setting("VOSKAR_DOSBOX");
    if (setting.empty()) {
      Say(Msg::kDosBoxMissing, name);
    } else {
      Say(Msg::kDosBoxSettingMissing, name, setting);
    }
    return 1;
  }
  bool window = WantsWindow(from_batch);
  if (window && !HaveDisplay()) {
    Say(Msg::kNoDisplay, name);
    return 1;
  }

  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  fs::path program_dir = fs::absolute(fs::path(program.host_path).parent_path(), ec);
  bool elsewhere = !fs::equivalent(program_dir, cwd, ec);
  if (!window && !cwd.empty())
    if (auto status = RunInSession(*dosbox, program, tail, cwd, program_dir, elsewhere))
      return *status;

  PrivateDir dir;
  const fs::path drive_d = dir.Path() / kDriveD;
  bool ready = dir.Made() && !cwd.empty();
  if (ready) {
    fs::create_directory_symlink(cwd, dir.Path() / kDriveC, ec);
    if (!ec && elsewhere) fs::create_directory_symlink(program_dir, dir.Path() / kDriveE, ec);
    if (!ec) fs::create_directory(drive_d, ec);
    ready = !ec;
  }
  std::string dos_program = std::string(elsewhere ? "E:\\" : "C:\\") + name;
  ready = ready && WriteFile(drive_d / kBatchName, RunBatch(dos_program, tail, window)) &&
          (window || WriteFile(drive_d / kRecorderName, ScreenRecorder())) &&
          WriteFile(dir.Path() / kConfigName, Config(dir.Path(), window, elsewhere));
  if (!ready) {
    Say(Msg::kDosBoxFailed, name, ": no room for its temporary files");
    return 1;
  }

  ChildSetup setup;
  setup.argv = {*dosbox, "-conf", (dir.Path() / kConfigName).string()};
  setup.env = DosBoxEnvironment(window);
  setup.cwd = dir.Path().string();
  setup.input = "/dev/null";
  setup.output = (dir.Path() / kLogName).string();
  int limit = window ? 0 : TimeLimitSeconds();
  ChildEnd end;
  {
    InterruptsToCommand interrupts;
    pid_t pid;
    if (int err = StartChild(setup, pid); err != 0) {
      Say(Msg::kDosBoxFailed, name, std::string(": ") + std::strerror(err));
      return 1;
    }
    std::optional<std::chrono::milliseconds> wait;
    if (limit > 0) wait = std::chrono::seconds(limit);
    end = WaitChild(pid, wait);
    if (!end.ended) StopChild(pid);
  }

  if (!window) {
    std::string shown = HostText(ReadFile(drive_d / kOutputName));
    std::string screen = ScreenText(ReadFile(drive_d / kScreenName));
    if (!shown.empty() && !screen.empty() && shown.back() != '\n') shown += '\n';
    Write(shown + screen);
  }
  if (!end.ended) {
    Say(Msg::kDosTimedOut, name, std::to_string(limit));
    return 1;
  }
  std::optional<int> status = StatusOf(ReadFile(drive_d / kStatusName));
  if (!status) {
    // DOSBox gave up, or it was ended (its window closed) while the program ran.
    if (auto complaint = DosBoxComplaint(dir.Path() / kLogName))
      Say(Msg::kDosBoxFailed, name, ": " + *complaint);
    else
      Say(Msg::kDosBoxClosed, name);
    return 1;
  }
  return *status;
}

}  // namespace dosshell
