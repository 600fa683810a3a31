// The run record, VOSKAR.RUN: while a run changes the DOOM directory, a
// journal of which steps it started and which it proved, written whole after
// every change of it, so that the next start can complete or undo a run cut
// short at any point. Its lines:
//
//   INSTALL or UNINSTALL
//   VERSION n
//   BEFORE NAME DIGEST      (DOOM.EXE and DOOM.WAD before the installation)
//   STARTED LINE or PROVEN LINE, one for each step begun, in order
//
// A record of the older form holds the first line alone.

#include <sstream>

#include "voskar.h"

namespace voskar {

using namespace dos;

std::int16_t g_unfinished = 0;
RunJournal g_journal;
bool g_record_unreadable = false;

namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;

bool ParseRecord(const std::string& text, RunJournal& journal) {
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
      if (rest.size() != 1 || rest[0] < '0' || rest[0] > '9') return false;
      journal.version = static_cast<std::int16_t>(rest[0] - '0');
    } else if (word == "BEFORE") {
      std::size_t gap = rest.find(' ');
      if (gap == std::string::npos) return false;
      journal.before.emplace_back(rest.substr(0, gap), rest.substr(gap + 1));
    } else if (word == "STARTED" || word == "PROVEN") {
      journal.steps.emplace_back(rest, word == "PROVEN");
    } else {
      return false;
    }
  }
  return !first;
}

}  // namespace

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
  auto& steps = g_journal.steps;
  for (auto it = steps.begin(); it != steps.end(); ++it) {
    if (it->first != line) continue;
    if (state == StepState::kNotStarted)
      steps.erase(it);
    else
      it->second = state == StepState::kProven;
    WriteRunRecord();
    return;
  }
  if (state == StepState::kNotStarted) return;
  steps.emplace_back(line, state == StepState::kProven);
  WriteRunRecord();
}

void WriteRunRecord() {
  OpenOutput(kRunRecord, 1);
  WriteTextLine(1, g_journal.kind == kUnfinishedUninstall ? "UNINSTALL" : "INSTALL");
  WriteTextLine(1, "VERSION " + std::to_string(g_journal.version));
  for (const auto& [name, digest] : g_journal.before)
    WriteTextLine(1, "BEFORE " + name + " " + digest);
  for (const auto& [line, proven] : g_journal.steps)
    WriteTextLine(1, (proven ? "PROVEN " : "STARTED ") + line);
  CloseFile(1);
}

void RecordRunStart(std::int16_t kind, const std::vector<conversion::Step>& steps) {
  if (g_unfinished != kind) {
    // A new run; an unfinished one of the other kind is replaced by it.
    g_journal = RunJournal{};
    g_journal.kind = kind;
    g_journal.version = DoomVersion;
    g_journal.steps_known = true;
    if (kind == kUnfinishedInstall)
      for (const char* name : {conversion::kDoomExe, conversion::kDoomWad})
        g_journal.before.emplace_back(name, FileDigest(name));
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
  WriteRunRecord();
}

void RecordRunEnd() {
  KillFile(kRunRecord);
  g_unfinished = 0;
}

}  // namespace voskar
