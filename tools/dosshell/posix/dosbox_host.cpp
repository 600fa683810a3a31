// The POSIX side of running DOS programs in DOSBox: the drives are links in
// the private directory (so that no name in the configuration needs more than
// plain quotes), and one DOSBox serves a whole run of voskar: the worker of
// the run's session.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "child_process.h"
#include "dos_output.h"
#include "dos_session.h"
#include "dosbox_parts.h"
#include "messages.h"

namespace dosshell::dosbox {

using dos::InterruptsToCommand;
using dos::WorkEnd;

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

// Points a drive's link at target.
bool Relink(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

constexpr auto kStartLimit = std::chrono::seconds(60);

}  // namespace

std::optional<DosEnd> RunInSession(const std::string& dosbox, const FoundProgram& program,
                                   std::string_view tail, const fs::path& cwd,
                                   const fs::path& program_dir, bool elsewhere) {
  std::unique_ptr<dos::SessionHold> hold = dos::SessionHold::Join();
  if (!hold) return std::nullopt;
  InterruptsToCommand interrupts;
  const std::string& name = program.dos_name;
  std::error_code ec;
  fs::path dir = hold->Resume();
  if (dir.empty() || !fs::exists(dir / kDriveD / kReadyName, ec)) {
    dir = hold->NewWorkerDirectory();
    if (dir.empty()) return std::nullopt;
    const fs::path drive_d = dir / kDriveD;
    bool made = fs::create_directory(drive_d, ec) && Relink(dir / kDriveC, cwd) &&
                Relink(dir / kDriveE, program_dir) && WriteFile(drive_d / kLoopName, LoopBatch()) &&
                WriteFile(drive_d / kRecorderName, ScreenRecorder()) &&
                WriteFile(dir / kConfigName,
                          Config(dir, false, dir / kDriveC, drive_d, dir / kDriveE, true));
    if (!made) return std::nullopt;
    // DOSBox is up when its loop has marked it.
    WorkEnd up = hold->Start(DosBoxSetup(dosbox, dir, false), (drive_d / kReadyName).string(),
                             kStartLimit, interrupts);
    if (up == WorkEnd::kInterrupted) return DosEnd{1, false, true};
    if (up == WorkEnd::kEnded) return DosEnd{1, false, false};
    if (up != WorkEnd::kDone) {
      if (auto complaint = DosBoxComplaint(dir / kLogName)) {
        Say(Msg::kDosBoxFailed, name, ": " + *complaint);
        return DosEnd{};
      }
      Say(Msg::kDosBoxClosed, name);
      return DosEnd{1, false, false};
    }
  }

  // The command, handed over whole: written under another name, then renamed.
  const fs::path drive_d = dir / kDriveD;
  for (const char* f : {kOutputName, kStatusName, kScreenName, kDoneName})
    fs::remove(drive_d / f, ec);
  std::string dos_program = std::string(elsewhere ? "E:\\" : "C:\\") + name;
  if (!Relink(dir / kDriveC, cwd) || !Relink(dir / kDriveE, program_dir) ||
      !WriteFile(drive_d / kCommandTemp, RunBatch(dos_program, tail, false)) ||
      ::rename((drive_d / kCommandTemp).c_str(), (drive_d / kCommandName).c_str()) != 0) {
    Say(Msg::kDosBoxFailed, name, ": no room for its temporary files");
    return DosEnd{};
  }
  int limit = TimeLimitSeconds();
  std::optional<std::chrono::milliseconds> wait;
  if (limit > 0) wait = std::chrono::seconds(limit);
  WorkEnd end = hold->Wait((drive_d / kDoneName).string(), wait, interrupts);
  // Stopped with its DOSBox, which writes out what the program wrote as it
  // ends; the next command starts another.
  if (end != WorkEnd::kDone) hold->Stop();
  return Collect(drive_d, dir / kLogName, false, end, name, limit);
}

}  // namespace dosshell::dosbox
