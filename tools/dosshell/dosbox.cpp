#include "dosbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "dos_output.h"
#include "dos_session.h"
#include "dosbox_parts.h"
#include "host_path.h"
#include "messages.h"
#include "temporary_directory.h"
#include "terminal_display.h"
#include "window_check.h"

extern char** environ;

namespace dosshell {

using dos::ChildSetup;
using dos::InterruptsToCommand;
using dos::WorkEnd;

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
  // ERRORLEVEL n holds for every status of n and more: the status is found
  // one decimal digit at a time, each the highest that holds with the digits
  // before it (DOSBox has no FOR, and reads the batch file again for every
  // line it runs). DOSBox takes n modulo 256, so no line tries a number
  // above 255: those past 250 are tried only after other leading digits.
  lines.push_back("SET RCH=0");
  for (int h = 1; h <= 2; ++h)
    lines.push_back("IF ERRORLEVEL " + std::to_string(h) + "00 SET RCH=" + std::to_string(h));
  lines.push_back("SET RCT=0");
  for (int t = 1; t <= 9; ++t)
    lines.push_back(std::string(t > 5 ? "IF NOT \"%RCH%\"==\"2\" " : "") + "IF ERRORLEVEL %RCH%" +
                    std::to_string(t) + "0 SET RCT=" + std::to_string(t));
  lines.push_back("SET RCU=0");
  for (int u = 1; u <= 9; ++u)
    lines.push_back(std::string(u > 5 ? "IF NOT \"%RCH%%RCT%\"==\"25\" " : "") +
                    "IF ERRORLEVEL %RCH%%RCT%" + std::to_string(u) +
                    " SET RCU=" + std::to_string(u));
  lines.push_back(std::string("ECHO %RCH%%RCT%%RCU%>D:\\") + kStatusName);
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
    // At normal priority, so that a DOSBox waiting for the next command of a
    // session takes no more of the machine than its own turn.
    c += "[sdl]\npriority=normal,normal\n";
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

dos::ChildSetup DosBoxSetup(const std::string& dosbox, const fs::path& dir, bool window) {
  ChildSetup setup;
  setup.argv = {dosbox};
  for (std::string& option : DosBoxOptions(dosbox)) setup.argv.push_back(std::move(option));
  setup.argv.insert(setup.argv.end(), {"-conf", DosBoxPathText(dir / kConfigName)});
  setup.env = DosBoxEnvironment(window);
  setup.cwd = dos::HostPathText(dir);
  setup.input = NullDevice();
  setup.output = dos::HostPathText(dir / kLogName);
  return setup;
}

DosEnd Collect(const fs::path& drive_d, const fs::path& log, bool window, WorkEnd end,
               const std::string& name, int limit) {
  if (!window) {
    std::string shown = HostText(ReadFile(drive_d / kOutputName), dos::CursorTerminal(1));
    std::string screen = ScreenText(ReadFile(drive_d / kScreenName));
    if (!shown.empty() && !screen.empty() && shown.back() != '\n') shown += '\n';
    Write(shown + screen);
  }
  if (end == WorkEnd::kInterrupted) return {1, false, true};
  if (end == WorkEnd::kEnded) return {1, false, false};
  if (end == WorkEnd::kTimeUp) {
    Say(Msg::kDosTimedOut, name, std::to_string(limit));
    return {1, false, false};
  }
  if (std::optional<int> status = StatusOf(ReadFile(drive_d / kStatusName))) return {*status};
  // DOSBox gave up, or it was ended (its window closed) while the program ran.
  if (auto complaint = DosBoxComplaint(log)) {
    Say(Msg::kDosBoxFailed, name, ": " + *complaint);
    return {};
  }
  Say(Msg::kDosBoxClosed, name);
  return {1, false, false};
}

namespace {

// ---------------------------------------------------------------------------
// One DOSBox for a whole run of voskar, the worker of its session
// (dos_session.h): started by the first tool with a batch loop that takes one
// command file after another (RESCAN makes it see the files we write), and
// found by the next tools, at rest between them.

// On drive D: of a session; the current drive is C: when a command starts.
std::string LoopBatch() {
  const std::string ready = std::string("D:\\") + kReadyName,
                    command = std::string("D:\\") + kCommandName,
                    done = std::string("D:\\") + kDoneName;
  const std::string lines[] = {"@ECHO OFF",
                               "ECHO.>" + ready,
                               ":WAIT",
                               "D:",
                               "RESCAN>NUL",
                               "IF NOT EXIST " + command + " GOTO WAIT",
                               "C:",
                               "RESCAN>NUL",
                               "CD \\",
                               "CLS",
                               "CALL " + command,
                               "DEL " + command,
                               "ECHO.>" + done,
                               "GOTO WAIT"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

constexpr auto kStartLimit = std::chrono::seconds(60);

// How the start of a session's DOSBox went.
struct SessionStart {
  bool up = false;
  std::optional<DosEnd> end;  // when not up: how the command ended (the reason
                              // said), or nothing to run a DOSBox of its own
};

// Makes a new DOSBox directory of the session and starts DOSBox there.
SessionStart StartSessionDosBox(dos::SessionHold& hold, fs::path& dir, const std::string& dosbox,
                                const std::string& name, const fs::path& cwd,
                                const fs::path& program_dir,
                                const InterruptsToCommand& interrupts) {
  std::error_code ec;
  std::string made = hold.NewWorkerDirectory();
  if (made.empty()) return {};
  dir = dos::HostPath(made);
  const fs::path drive_d = dir / kDriveD;
  std::optional<fs::path> drive_c = DriveDirectory(dir / kDriveC, cwd);
  std::optional<fs::path> drive_e = DriveDirectory(dir / kDriveE, program_dir);
  bool ready = drive_c && drive_e && fs::create_directory(drive_d, ec) &&
               WriteFile(drive_d / kLoopName, LoopBatch()) &&
               WriteFile(drive_d / kRecorderName, ScreenRecorder()) &&
               WriteFile(dir / kConfigName, Config(dir, false, *drive_c, drive_d, drive_e, true));
  if (!ready) return {};
  // DOSBox is up when its loop has marked it.
  WorkEnd up = hold.Start(DosBoxSetup(dosbox, dir, false), dos::HostPathText(drive_d / kReadyName),
                          kStartLimit, interrupts);
  if (up == WorkEnd::kDone) return {true, std::nullopt};
  if (up == WorkEnd::kInterrupted) return {false, DosEnd{1, false, true}};
  if (up == WorkEnd::kEnded) return {false, DosEnd{1, false, false}};
  if (auto complaint = DosBoxComplaint(dir / kLogName)) {
    Say(Msg::kDosBoxFailed, name, ": " + *complaint);
    return {false, DosEnd{}};
  }
  Say(Msg::kDosBoxClosed, name);
  return {false, DosEnd{1, false, false}};
}

}  // namespace

std::optional<DosEnd> RunInSession(const std::string& dosbox, const FoundProgram& program,
                                   std::string_view tail, const fs::path& cwd,
                                   const fs::path& program_dir, bool elsewhere) {
  std::unique_ptr<dos::SessionHold> hold = dos::SessionHold::Join();
  if (!hold) return std::nullopt;
  InterruptsToCommand interrupts;
  const std::string& name = program.dos_name;
  std::error_code ec;
  std::string resumed = hold->Resume();
  fs::path dir = resumed.empty() ? fs::path() : dos::HostPath(resumed);
  // A DOSBox whose drives cannot be this command's takes a new one.
  bool usable = !dir.empty() && fs::exists(dir / kDriveD / kReadyName, ec) &&
                RepointDrive(dir / kDriveC, cwd) && RepointDrive(dir / kDriveE, program_dir);
  if (!usable) {
    SessionStart start = StartSessionDosBox(*hold, dir, dosbox, name, cwd, program_dir, interrupts);
    if (!start.up) return start.end;
  }

  // The command, handed over whole: written under another name, then renamed.
  const fs::path drive_d = dir / kDriveD;
  for (const char* f : {kOutputName, kStatusName, kScreenName, kDoneName})
    fs::remove(drive_d / f, ec);
  std::string dos_program = std::string(elsewhere ? "E:\\" : "C:\\") + name;
  bool handed = WriteFile(drive_d / kCommandTemp, RunBatch(dos_program, tail, false));
  if (handed) fs::rename(drive_d / kCommandTemp, drive_d / kCommandName, ec);
  if (!handed || ec) {
    Say(Msg::kDosBoxFailed, name, ": no room for its temporary files");
    return DosEnd{};
  }
  int limit = TimeLimitSeconds();
  std::optional<std::chrono::milliseconds> wait;
  if (limit > 0) wait = std::chrono::seconds(limit);
  WorkEnd end = hold->Wait(dos::HostPathText(drive_d / kDoneName), wait, interrupts);
  // Stopped with its DOSBox, which writes out what the program wrote as it
  // ends; the next command starts another.
  if (end != WorkEnd::kDone) hold->Stop();
  return Collect(drive_d, dir / kLogName, false, end, name, limit);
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

// Starts DOSBox on the run's configuration and waits for it to end, for the
// time limit or for Ctrl-C, which stop it; then collects what it left.
DosEnd RunLone(const LoneRun& run, const std::string& dosbox, const std::string& name) {
  InterruptsToCommand interrupts;
  dos::LoneWorker worker;
  if (int err = worker.Start(DosBoxSetup(dosbox, run.dir.Path(), run.window)); err != 0) {
    Say(Msg::kDosBoxFailed, name, std::string(": ") + std::strerror(err));
    return {};
  }
  std::optional<std::chrono::milliseconds> wait;
  if (run.limit > 0) wait = std::chrono::seconds(run.limit);
  WorkEnd end = worker.Wait(wait, interrupts);
  if (end != WorkEnd::kWorkerGone) worker.Stop();
  return Collect(run.drive_d, run.dir.Path() / kLogName, run.window, end, name, run.limit);
}

DosEnd RunDos(const FoundProgram& program, std::string_view tail, bool from_batch) {
  const std::string& name = program.dos_name;
  std::optional<std::string> dosbox = DosBoxFor(name);
  if (!dosbox) return {};
  bool window = WantsWindow(from_batch);
  if (window && !HaveDisplay()) {
    Say(Msg::kNoDisplay, name);
    return {};
  }

  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  fs::path program_dir = fs::absolute(dos::HostPath(program.host_path).parent_path(), ec);
  bool elsewhere = !fs::equivalent(program_dir, cwd, ec);
  // Window-less programs of one run of voskar share one DOSBox.
  if (!window && !cwd.empty())
    if (auto end = RunInSession(*dosbox, program, tail, cwd, program_dir, elsewhere)) return *end;

  LoneRun run;
  run.window = window;
  if (!PrepareLoneRun(run, name, tail, cwd, program_dir, elsewhere)) return {};
  return RunLone(run, *dosbox, name);
}

}  // namespace

int RunDosProgram(const FoundProgram& program, std::string_view tail, bool from_batch) {
  DosEnd end = RunDos(program, tail, from_batch);  // all cleared up when it returns
  if (!end.by_itself) dos::EndNotByItself(end.interrupted);
  return end.status;
}

}  // namespace dosshell
