#include "dosbox.h"

#include <sys/stat.h>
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
#include "dosbox_parts.h"
#include "host_path.h"
#include "messages.h"
#include "temporary_directory.h"

extern char** environ;

namespace dosshell {

using dos::ChildEnd;
using dos::ChildSetup;
using dos::InterruptsToCommand;
using dos::StartChild;
using dos::StopChild;
using dos::WaitChild;

namespace dosbox {

namespace {

constexpr int kDefaultTimeoutSeconds = 120;

}  // namespace

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int TimeLimitSeconds() {
  std::string text = Setting("VOSKAR_DOS_TIMEOUT");
  if (text.empty() || text.size() > 7) return kDefaultTimeoutSeconds;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultTimeoutSeconds;
  return std::stoi(text);
}

namespace {

bool WantsWindow(bool from_batch) {
  std::string choice = Setting("VOSKAR_DOS_WINDOW");
  for (char& c : choice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (choice == "never") return false;
  if (choice == "always") return true;
  return from_batch;
}

// A directory of this run's own, removed with all in it at the end. The links
// to the drives are removed as links: nothing they lead to is touched.
class PrivateDir {
 public:
  PrivateDir() {
    std::string made = dos::MakePrivateDirectory("dosshell-dosbox");
    if (!made.empty()) path_ = dos::HostPath(made);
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

}  // namespace

bool WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// A line of a DOS batch file: "%" stands for itself only when doubled.
std::string BatchText(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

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

std::string Config(const fs::path& dir, bool window, const fs::path& drive_c,
                   const fs::path& drive_d, const std::optional<fs::path>& drive_e, bool loop) {
  std::string c;
  c += "[sdl]\nfullscreen=false\nmapperfile=" + DosBoxPathText(dir / "mapper.map") + "\n";
  c += "[dosbox]\ncaptures=" + DosBoxPathText(dir / "capture") + "\n";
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
  c += "MOUNT C \"" + DosBoxPathText(drive_c) + "\"\n";
  c += "MOUNT D \"" + DosBoxPathText(drive_d) + "\"\n";
  if (drive_e) c += "MOUNT E \"" + DosBoxPathText(*drive_e) + "\"\n";
  c += "C:\nCLS\nCALL D:\\" + std::string(loop ? kLoopName : kBatchName) + "\nEXIT\n";
  return c;
}

// The environment for DOSBox: this one, with SDL's drivers chosen. Without a
// window, drivers that need no display and no sound device. With one, the
// display's own: SDL would otherwise fall back to drawing in text on DOSBox's
// output, where nobody sees it. A driver the user has chosen stays.
std::vector<std::string> DosBoxEnvironment(bool window) {
  std::string video = window ? Setting("SDL_VIDEODRIVER") : "dummy";
  if (video.empty()) video = WindowVideoDriver();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("SDL_VIDEODRIVER=")) continue;
    if (!window && entry.starts_with("SDL_AUDIODRIVER=")) continue;
    env.emplace_back(entry);
  }
  if (!video.empty()) env.push_back("SDL_VIDEODRIVER=" + video);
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

}  // namespace dosbox

using namespace dosbox;

namespace {

// The DOSBox to run a DOS program with, or nothing (the reason said).
std::optional<std::string> DosBoxFor(const std::string& name) {
  std::optional<std::string> dosbox = FindDosBox();
  if (!dosbox) {
    // A setting that names no program is a mistake in the setting, which
    // installing the package would not mend.
    std::string setting = Setting("VOSKAR_DOSBOX");
    if (setting.empty()) {
      Say(Msg::kDosBoxMissing, name, DosBoxInstallHint());
    } else {
      Say(Msg::kDosBoxSettingMissing, name, setting);
    }
  }
  return dosbox;
}

// One DOS program on a DOSBox of its own: the private directory that holds
// its drives, its batch file and the configuration, for as long as it runs.
struct LoneRun {
  PrivateDir dir;
  fs::path drive_d;
  bool window = false;
  int limit = 0;  // seconds; 0 for none
};

// Makes the run's drives, batch file and configuration; false (the reason
// said) when there is no room for them.
bool PrepareLoneRun(LoneRun& run, const std::string& name, std::string_view tail,
                    const fs::path& cwd, const fs::path& program_dir, bool elsewhere) {
  std::error_code ec;
  run.drive_d = run.dir.Path() / kDriveD;
  run.limit = run.window ? 0 : TimeLimitSeconds();
  bool ready = run.dir.Made() && !cwd.empty();
  std::optional<fs::path> drive_c, drive_e;
  if (ready) {
    drive_c = DriveDirectory(run.dir.Path() / kDriveC, cwd);
    if (drive_c && elsewhere) drive_e = DriveDirectory(run.dir.Path() / kDriveE, program_dir);
    ready = drive_c && (drive_e || !elsewhere) && fs::create_directory(run.drive_d, ec);
  }
  std::string dos_program = std::string(elsewhere ? "E:\\" : "C:\\") + name;
  ready = ready && WriteFile(run.drive_d / kBatchName, RunBatch(dos_program, tail, run.window)) &&
          (run.window || WriteFile(run.drive_d / kRecorderName, ScreenRecorder())) &&
          WriteFile(run.dir.Path() / kConfigName,
                    Config(run.dir.Path(), run.window, *drive_c, run.drive_d, drive_e));
  if (!ready) Say(Msg::kDosBoxFailed, name, ": no room for its temporary files");
  return ready;
}

// Starts DOSBox on the run's configuration and waits for it to end, or
// stops it at the time limit. Nothing (the reason said) when it cannot start.
std::optional<ChildEnd> StartLoneRun(const LoneRun& run, const std::string& dosbox,
                                     const std::string& name) {
  ChildSetup setup;
  setup.argv = {dosbox};
  for (std::string& option : DosBoxOptions(dosbox)) setup.argv.push_back(std::move(option));
  setup.argv.insert(setup.argv.end(), {"-conf", DosBoxPathText(run.dir.Path() / kConfigName)});
  setup.env = DosBoxEnvironment(run.window);
  setup.cwd = dos::HostPathText(run.dir.Path());
  setup.input = NullDevice();
  setup.output = dos::HostPathText(run.dir.Path() / kLogName);
  InterruptsToCommand interrupts;
  pid_t pid;
  if (int err = StartChild(setup, pid); err != 0) {
    Say(Msg::kDosBoxFailed, name, std::string(": ") + std::strerror(err));
    return std::nullopt;
  }
  std::optional<std::chrono::milliseconds> wait;
  if (run.limit > 0) wait = std::chrono::seconds(run.limit);
  ChildEnd end = WaitChild(pid, wait);
  if (!end.ended) StopChild(pid);
  return end;
}

// What the program wrote, shown where our cursor stands, and its exit status.
int CollectLoneRun(const LoneRun& run, const ChildEnd& end, const std::string& name) {
  if (!run.window) {
    std::string shown = HostText(ReadFile(run.drive_d / kOutputName));
    std::string screen = ScreenText(ReadFile(run.drive_d / kScreenName));
    if (!shown.empty() && !screen.empty() && shown.back() != '\n') shown += '\n';
    Write(shown + screen);
  }
  if (!end.ended) {
    Say(Msg::kDosTimedOut, name, std::to_string(run.limit));
    return 1;
  }
  std::optional<int> status = StatusOf(ReadFile(run.drive_d / kStatusName));
  if (!status) {
    // DOSBox gave up, or it was ended (its window closed) while the program ran.
    if (auto complaint = DosBoxComplaint(run.dir.Path() / kLogName))
      Say(Msg::kDosBoxFailed, name, ": " + *complaint);
    else
      Say(Msg::kDosBoxClosed, name);
    return 1;
  }
  return *status;
}

}  // namespace

int RunDosProgram(const FoundProgram& program, std::string_view tail, bool from_batch) {
  const std::string& name = program.dos_name;
  std::optional<std::string> dosbox = DosBoxFor(name);
  if (!dosbox) return 1;
  bool window = WantsWindow(from_batch);
  if (window && !HaveDisplay()) {
    Say(Msg::kNoDisplay, name);
    return 1;
  }

  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  fs::path program_dir = fs::absolute(dos::HostPath(program.host_path).parent_path(), ec);
  bool elsewhere = !fs::equivalent(program_dir, cwd, ec);
  // Window-less programs of one run of voskar share one DOSBox.
  if (!window && !cwd.empty())
    if (auto status = RunInSession(*dosbox, program, tail, cwd, program_dir, elsewhere))
      return *status;

  LoneRun run;
  run.window = window;
  if (!PrepareLoneRun(run, name, tail, cwd, program_dir, elsewhere)) return 1;
  std::optional<ChildEnd> end = StartLoneRun(run, *dosbox, name);
  if (!end) return 1;
  return CollectLoneRun(run, *end, name);
}

}  // namespace dosshell
