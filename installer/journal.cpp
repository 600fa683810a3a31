// The run record, VOSKAR.RUN: while a run changes the DOOM directory, a
// journal of which steps it started and which it proved, so that the next
// start can complete or undo a run cut short at any point. Its lines:
//
//   INSTALL or UNINSTALL
//   VERSION n
//   BEFORE NAME DIGEST      (DOOM.EXE or DOOM.WAD before the installation's
//                            first step that changes or moves it)
//   STARTED LINE, PROVEN LINE or UNDONE LINE, as a step is begun, proven or
//                            undone; the last line about a step tells its state
//
// The record is written whole (so that it is never seen half made) before the
// first command of a run; later lines are added at its end, and what was
// added is synced before the next command runs. A line about a step that ended can
// wait for that sync: a step whose proof was lost is checked or run again. A
// last line cut short by a crash was never synced, so no command ran after it,
// and is not read. A record of the older form holds the first line alone.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "doom_versions.h"
#include "dos_names.h"
#include "voskar.h"
#include "whole_file.h"

namespace voskar {

using namespace dos;

std::int16_t g_unfinished = 0;
RunJournal g_journal;
bool g_record_unreadable = false;

namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;

// The record's state of a step, its earlier lines about it replaced.
void SetIn(RunJournal& journal, const std::string& line, StepState state) {
  auto& steps = journal.steps;
  auto it =
      std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.first == line; });
  if (state == StepState::kNotStarted) {
    if (it != steps.end()) steps.erase(it);
  } else if (it != steps.end()) {
    it->second = state == StepState::kProven;
  } else {
    steps.emplace_back(line, state == StepState::kProven);
  }
}

bool ParseRecord(std::string text, RunJournal& journal) {
  // A last line without its end was cut short while it was added.
  std::size_t end = text.rfind('\n');
  if (end != std::string::npos) text.resize(end + 1);
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line == "INSTALL")
        journal.kind = kUnfinishedInstall;
      else if (line == "UNINSTALL")
        journal.kind = kUnfinishedUninstall;
      else
        return false;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    std::string word = line.substr(0, blank), rest = line.substr(blank + 1);
    journal.steps_known = true;
    if (word == "VERSION") {
      // Digits of a version this build knows, or of none identified: a
      // version of a newer build is no record this one can complete.
      if (rest.empty() || rest.size() > 5 || rest.find_first_not_of("0123456789") != rest.npos)
        return false;
      const long version = std::stol(rest);
      if (version != doom::kUnknownVersion &&
          (version > INT16_MAX || doom::FindRelease(static_cast<std::int16_t>(version)) == nullptr))
        return false;
      journal.version = static_cast<std::int16_t>(version);
    } else if (word == "BEFORE") {
      std::size_t gap = rest.find(' ');
      if (gap == std::string::npos) return false;
      journal.before.emplace_back(rest.substr(0, gap), rest.substr(gap + 1));
    } else if (word == "STARTED" || word == "PROVEN" || word == "UNDONE") {
      SetIn(journal, rest,
            word == "PROVEN"    ? StepState::kProven
            : word == "STARTED" ? StepState::kStarted
                                : StepState::kNotStarted);
    } else {
      return false;
    }
  }
  return !first;
}

std::optional<RunProgress> g_progress;

void AddToRecord(const std::string& line) {
  RunProgress& p = Progress();
  if (!p.record.IsOpen()) {
    // The first change of this run's record: the record is written whole,
    // from the journal, when it is next synced.
    p.record_whole_due = true;
    return;
  }
  if (int err = p.record.Add(line + "\r\n")) RunTimeError(ErrorFromErrno(err));
  p.record_unsynced = true;
}

}  // namespace

RunProgress& Progress() {
  if (!g_progress) g_progress.emplace();
  return *g_progress;
}

void ForgetRunProgress() {
  g_progress.emplace();  // the record's file closed with the old one
}

void ReadRunRecord() {
  g_unfinished = 0;
  g_journal = RunJournal{};
  g_record_unreadable = false;
  // A record while another run holds the directory is that run's, under way.
  if (FileExists(kRunRecord) == 0 || CurrentDirectoryLocked()) return;
  std::optional<std::string> text = ReadSmallFile(kRunRecord, kRecordLimit);
  RunJournal journal;
  if (!text || !ParseRecord(*text, journal)) {
    g_record_unreadable = true;
    return;
  }
  if (!journal.steps_known) journal.version = DoomVersion;
  g_journal = journal;
  g_unfinished = journal.kind;
}

StepState StateOf(const std::string& line) {
  if (!g_journal.steps_known) {
    // The older record tells only the kind of run: an installation whose
    // DOOM.EXE is moved aside had done all but the launcher.
    if (g_journal.kind == kUnfinishedInstall && ExecutableMovedAside() &&
        line != conversion::kLauncher)
      return StepState::kProven;
    return g_journal.kind == 0 ? StepState::kNotStarted : StepState::kUnknown;
  }
  for (const auto& [step, proven] : g_journal.steps)
    if (step == line) return proven ? StepState::kProven : StepState::kStarted;
  return StepState::kNotStarted;
}

void SetStepState(const std::string& line, StepState state) {
  bool known = std::any_of(g_journal.steps.begin(), g_journal.steps.end(),
                           [&](const auto& s) { return s.first == line; });
  if (state == StepState::kNotStarted && !known) return;
  SetIn(g_journal, line, state);
  AddToRecord((state == StepState::kProven    ? "PROVEN "
               : state == StepState::kStarted ? "STARTED "
                                              : "UNDONE ") +
              line);
}

void RecordBefore(const std::string& name, const std::string& digest) {
  g_journal.before.emplace_back(name, digest);
  AddToRecord("BEFORE " + name + " " + digest);
}

bool BeforeRecorded(const std::string& name) {
  return std::any_of(g_journal.before.begin(), g_journal.before.end(),
                     [&](const auto& b) { return b.first == name; });
}

void SyncRunRecord() {
  RunProgress& p = Progress();
  if (p.record_whole_due) {
    WriteRunRecord();
    return;
  }
  if (!p.record_unsynced) return;
  if (int err = p.record.Sync()) RunTimeError(ErrorFromErrno(err));
  p.record_unsynced = false;
}

void WriteRunRecord() {
  RunProgress& p = Progress();
  p.record.Close();
  p.record_whole_due = false;
  p.record_unsynced = false;
  OpenOutput(kRunRecord, 1);
  WriteTextLine(1, g_journal.kind == kUnfinishedUninstall ? "UNINSTALL" : "INSTALL");
  WriteTextLine(1, "VERSION " + std::to_string(g_journal.version));
  for (const auto& [name, digest] : g_journal.before)
    WriteTextLine(1, "BEFORE " + name + " " + digest);
  for (const auto& [line, proven] : g_journal.steps)
    WriteTextLine(1, (proven ? "PROVEN " : "STARTED ") + line);
  CloseFile(1);  // synced, and renamed over the old record
  if (int err = p.record.Open(ResolveFile(kRunRecord).path)) RunTimeError(ErrorFromErrno(err));
}

void RecordRunStart(std::int16_t kind, const std::vector<conversion::Step>& steps) {
  if (g_unfinished != kind) {
    // A new run; an unfinished one of the other kind is replaced by it.
    g_journal = RunJournal{};
    g_journal.kind = kind;
    g_journal.version = DoomVersion;
    g_journal.steps_known = true;
  } else if (!g_journal.steps_known) {
    // Completing a run told by the older record: what it can tell is
    // written down, and from here on the record is told whole.
    std::vector<std::pair<std::string, bool>> proven;
    for (const conversion::Step& step : steps)
      if (StateOf(step.line) == StepState::kProven) proven.emplace_back(step.line, true);
    g_journal.steps = proven;
    g_journal.steps_known = true;
    g_journal.older_form = true;
  }
  g_unfinished = kind;
  ForgetRunProgress();
  // Written whole with the first step's lines, before its command runs.
  Progress().record_whole_due = true;
}

namespace {

constexpr std::size_t kInstallRecordLimit = 4096;

// The lines of the installation record: "BEFORE NAME DIGEST" and
// "AFTER NAME DIGEST", or none when it is not there or not a plain file.
std::vector<std::string> InstallRecordLines() {
  std::error_code ec;
  std::filesystem::path path(kInstallRecord);
  std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kInstallRecordLimit) return {};
  WholeRead read = ReadWholeFile(kInstallRecord);
  if (read.error != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(read.bytes);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The digest a line of the record gives for a file, or "".
std::string RecordedDigest(const std::vector<std::string>& lines, const std::string& word,
                           const std::string& name) {
  std::string want = word + " " + name + " ";
  for (const std::string& line : lines)
    if (line.size() > want.size() && line.compare(0, want.size(), want) == 0)
      return line.substr(want.size());
  return {};
}

}  // namespace

void KeepInstallRecord() {
  const std::vector<std::string> old = InstallRecordLines();
  std::string text;
  for (const char* name : {conversion::kDoomExe, conversion::kDoomWad}) {
    // DOOM.EXE ends under the name it was moved to.
    std::string after =
        FileDigest(name == conversion::kDoomExe ? conversion::kMovedExe : conversion::kDoomWad);
    std::string before;
    for (const auto& [file, digest] : g_journal.before)
      if (file == name) before = digest;
    // A file this run found as the last installation left it, or did not
    // see before it changed, was before that installation as it was then.
    std::string old_after = RecordedDigest(old, "AFTER", name);
    if (!old_after.empty() && old_after == (before.empty() ? after : before))
      before = RecordedDigest(old, "BEFORE", name);
    if (!before.empty()) text += "BEFORE " + std::string(name) + " " + before + "\r\n";
    if (!after.empty()) text += "AFTER " + std::string(name) + " " + after + "\r\n";
  }
  // A record that cannot be written is no record: the steps are judged as ever.
  if (WriteWholeFile(kInstallRecord, text) != 0) ForgetInstallRecord();
}

void ForgetInstallRecord() {
  std::error_code ec;
  std::filesystem::path path(kInstallRecord);
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    std::filesystem::remove(path, ec);
}

bool HoldsGoal(std::int16_t kind, const std::string& name, const std::string& digest) {
  // An installation gives the files the state its end had; an
  // un-installation gives back the one before it.
  if (digest.empty()) return false;
  return RecordedDigest(InstallRecordLines(), kind == kUnfinishedInstall ? "AFTER" : "BEFORE",
                        name) == digest;
}

void RecordRunEnd() {
  ForgetRunProgress();
  // A run that ran no command may never have written its record.
  if (FileExists(kRunRecord) != 0) KillFile(kRunRecord);
  g_unfinished = 0;
}

}  // namespace voskar
