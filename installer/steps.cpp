// The steps of a run: running each step and proving it by what it left
// behind, and undoing an installation that did not finish (the check before
// anything changes is step_check.cpp).

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ascii.h"
#include "dos_names.h"
#include "file_copy.h"
#include "host_path.h"
#include "steps_ahead.h"
#include "voskar.h"
#include "whole_file.h"

namespace voskar {

using namespace dos;
using conversion::Step;
using conversion::StepKind;

namespace {

std::string StopAdvice(std::int16_t kind) {
  if (kind == kUnfinishedUninstall)
    return "Stopped. Start Voskar again to complete the un-installation.";
  if (kind == kUndo) return "Stopped. Start Voskar again to undo the rest of the installation.";
  return "Stopped. Start Voskar again to complete or undo the installation.";
}

[[noreturn]] void StepFailed(std::int16_t kind, const Step& step, const std::string& what) {
  Beep();
  if (!step.protects.empty() && what.rfind("did not make", 0) == 0) {
    PrintLine("The backup " + step.makes + " is missing after \"" + step.line + "\".");
    PrintLine("Stopped before changing what it protects.");
  } else {
    PrintLine("The command \"" + step.line + "\" " + what + ".");
    PrintLine(StopAdvice(kind));
  }
  EndRun(kRefused);
}

// What a step that has run left wrong, or "".
std::string StepFault(std::int16_t kind, const Step& step, bool existed_before,
                      const std::string& before, bool rerun) {
  if (step.kind != StepKind::kWritesLauncher && !CommandEndedByItself())
    return "was stopped before it ended";
  // What a tool made or changed is a file of its own in the directory, not
  // a link it was led to write through or a second name of another file.
  for (const std::string* name : {&step.makes, &step.changes}) {
    if (name->empty() || !NameTaken(*name)) continue;
    if (FileIsLinked(*name)) return "left a link at " + *name;
  }
  if (!step.makes.empty()) {
    std::int64_t length = FileLength(step.makes);
    if (length < 0) return "did not make " + step.makes;
    if (length == 0) return "left " + step.makes + " empty";
  }
  if (!step.removes.empty() && step.removes != step.makes && FileExists(step.removes) != 0)
    return "left " + step.removes + " in place";
  if (!step.changes.empty() && existed_before) {
    std::string after = FileDigest(step.changes);
    if (after.empty()) return "left no " + step.changes;
    // A file that held the step's goal already is left as it is.
    if (after == before && !rerun && !HoldsGoal(kind, step.changes, after))
      return "did not change " + step.changes;
    Progress().proven_name = step.changes;
    Progress().proven_digest = after;
  }
  return {};
}

// The digest of a file now: the last proof's when it took one of that file.
std::string DigestNow(const std::string& name) {
  const RunProgress& p = Progress();
  return name == p.proven_name ? p.proven_digest : FileDigest(name);
}

// The copies a run keeps, beside the files, under dot names, until it
// ends: of DOOM.EXE and DOOM.WAD before its first step that changes each in
// place, and of a DOOM.BAT of the user's that the launcher replaces, so
// that an installation's undo puts them back byte for byte whatever a tool
// did, and completing a run can start a file again from its copy.
std::string RollbackCopy(const std::string& name) {
  return "." + name + ".before";
}

void RemoveRollbackCopy(const std::string& name) {
  std::error_code ec;
  if (HasRollbackCopy(name)) std::filesystem::remove(RollbackCopy(name), ec);
}

std::string LauncherCopy() {
  return RollbackCopy(conversion::kLauncher);
}

void RemoveLauncherCopy() {
  RemoveRollbackCopy(conversion::kLauncher);
}

// A copy of the file as it is now, on the disk before anything changes it.
void KeepRollbackCopy(const std::string& name) {
  if (int err = CopyWholeFile(ResolveFile(name).path, RollbackCopy(name)))
    RunTimeError(ErrorFromErrno(err));
  MakeDurable({});
}

// The file put back from its copy, which stays for what may follow.
void StartAgainFromCopy(const std::string& name) {
  if (int err = CopyWholeFile(RollbackCopy(name), ResolveFile(name).path))
    RunTimeError(ErrorFromErrno(err));
  MakeDurable({});
}

// The file given back its copy by a rename: the copy is gone after it.
void PutBackRollbackCopy(const std::string& name) {
  std::error_code ec;
  std::filesystem::rename(RollbackCopy(name), HostPath(ResolveFile(name).path), ec);
  if (ec) RunTimeError(ErrorFromErrno(ec.value()));
  DropDirectoryIndex();
  MakeDurable({name});
}

// Whether a step of this run on the file has started: its copy, if there
// is one, is then of the file before the run's first change to it.
bool ChangeStarted(const std::vector<Step>& steps, const std::string& name) {
  for (const Step& step : steps)
    if (step.changes == name && StateOf(step.line) != StepState::kNotStarted) return true;
  return false;
}

// Runs one step and proves it; the run stops when it did not do its work.
void RunAndProve(std::int16_t kind, const Step& step, bool rerun) {
  bool existed = !step.changes.empty() && FileExists(step.changes) != 0;
  std::string before;
  if (existed) before = DigestNow(step.changes);
  if (kind == kUnfinishedInstall && !g_journal.older_form) {
    // What DOOM.EXE and DOOM.WAD were before the installation, for its undo
    // to be checked against: taken before the first step that changes or
    // moves each, so that no digest is taken twice of the same bytes.
    for (const char* name : {conversion::kDoomExe, conversion::kDoomWad}) {
      if ((step.changes != name && step.removes != name) || BeforeRecorded(name)) continue;
      if (step.changes == name && existed) KeepRollbackCopy(name);
      RecordBefore(name, step.changes == name && existed ? before : DigestNow(name));
    }
  }
  // The command may change the file the last digest was taken of.
  Progress().proven_name.clear();
  // Everything the record was told is on the disk before the command runs.
  SyncRunRecord();
  if (step.kind == StepKind::kWritesLauncher)
    WriteLauncher();
  else
    RunStep(step.line);
  std::string fault = StepFault(kind, step, existed, before, rerun);
  if (!fault.empty()) StepFailed(kind, step, fault);
  // What the step made or changed, and the names it left, are on the disk
  // before the record can call it proven.
  std::vector<std::string> touched;
  for (const std::string* name : {&step.makes, &step.changes})
    if (!name->empty()) touched.push_back(*name);
  MakeDurable(touched);
}

// Before the launcher is first written: a copy of the file it replaces,
// on the disk before the step starts; a copy of an earlier run goes.
void KeepLauncherCopy() {
  RemoveLauncherCopy();
  const std::string launcher = conversion::kLauncher;
  if (FileLength(launcher) < 0 || FileIsLinked(launcher)) return;
  WholeRead read = ReadWholeFile(ResolveFile(launcher).path);
  if (read.error != 0) RunTimeError(ErrorFromErrno(read.error));
  if (int err = WriteWholeFile(LauncherCopy(), read.bytes)) RunTimeError(ErrorFromErrno(err));
  MakeDurable({});
}

// The undo of the launcher: the user's file put back when there was one.
bool PutBackLauncherCopy() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(LauncherCopy(), ec)))
    return false;
  WholeRead read = ReadWholeFile(LauncherCopy());
  if (read.error != 0) RunTimeError(ErrorFromErrno(read.error));
  if (int err = WriteWholeFile(ResolveFile(conversion::kLauncher).path, read.bytes))
    RunTimeError(ErrorFromErrno(err));
  MakeDurable({conversion::kLauncher});
  RemoveLauncherCopy();
  return true;
}

const Step* UninstallStep(const std::vector<Step>& steps, const std::string& line) {
  for (const Step& step : steps)
    if (step.line == line) return &step;
  return nullptr;
}

}  // namespace

bool HasRollbackCopy(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(RollbackCopy(name), ec));
}

// An un-installation keeps a copy of DOOM.EXE and DOOM.WAD before its
// first in-place step on each, as an installation does; a copy left by a
// run that did not start on the file is stale and is taken again.
bool UninstallKeepsCopy(const std::vector<Step>& steps, const std::string& name) {
  if (name != conversion::kDoomExe && name != conversion::kDoomWad) return false;
  return !(HasRollbackCopy(name) && ChangeStarted(steps, name));
}

void ForgetRollbackCopies() {
  // The copy of the user's DOOM.BAT goes last: until then an undo puts it
  // back. A copy that cannot be removed stops the run before its record goes.
  for (const char* name : {conversion::kDoomExe, conversion::kDoomWad, conversion::kLauncher}) {
    if (!HasRollbackCopy(name)) continue;
    std::error_code ec;
    if (!std::filesystem::remove(RollbackCopy(name), ec) && ec)
      RunTimeError(ErrorFromErrno(ec.value()));
  }
}

bool RunSteps(std::int16_t kind, const std::vector<Step>& steps) {
  bool made_wad = false;
  std::vector<std::string> from_copy;  // started again from its copy by this run
  // A tool cut short while it changed a file in place may have left it half
  // written: the file starts again from its copy, and every step that
  // changed it since runs again.
  for (const char* name : {conversion::kDoomExe, conversion::kDoomWad}) {
    if (kind == kUndo || !HasRollbackCopy(name) || FileExists(name) == 0) continue;
    bool cut = false;
    for (const Step& step : steps)
      if (step.changes == name && StateOf(step.line) == StepState::kStarted) cut = true;
    if (!cut) continue;
    StartAgainFromCopy(name);
    from_copy.push_back(name);
    for (const Step& step : steps)
      if (step.changes == name) SetStepState(step.line, StepState::kNotStarted);
  }
  for (const Step& step : steps) {
    StepState state = StateOf(step.line);
    if (state == StepState::kProven) continue;
    if (HalfMade(step, state) && FileExists(step.makes) != 0) KillFile(step.makes);
    DirectoryAhead now;
    if (AlreadyDone(step, state, now)) {
      // The names it left may not have reached the disk before the cut.
      MakeDurable({});
      SetStepState(step.line, StepState::kProven);
      continue;
    }
    if (!StepWanted(step, now)) continue;
    bool rerun = state == StepState::kStarted || g_journal.older_form || ForceMode != 0;
    if (kind == kUnfinishedInstall && step.kind == StepKind::kWritesLauncher &&
        state == StepState::kNotStarted)
      KeepLauncherCopy();
    if (kind == kUnfinishedUninstall && UninstallKeepsCopy(steps, step.changes) &&
        FileExists(step.changes) != 0 &&
        std::find(from_copy.begin(), from_copy.end(), step.changes) == from_copy.end())
      KeepRollbackCopy(step.changes);
    SetStepState(step.line, StepState::kStarted);
    RunAndProve(kind, step, rerun);
    SetStepState(step.line, StepState::kProven);
    if (step.makes_conversion_wad) made_wad = true;
  }
  return made_wad;
}

namespace {

// Takes back one step an installation started: its un-installation command
// runs, unless the file it changed came back whole or its undo cannot run.
void UndoStep(const Step& step, const std::vector<Step>& undo_steps, bool whole) {
  StepState state = StateOf(step.line);
  if (state == StepState::kNotStarted) return;
  if (HalfMade(step, state) && FileExists(step.makes) != 0) KillFile(step.makes);
  const Step* undo = step.undo.empty() ? nullptr : UninstallStep(undo_steps, step.undo);
  if (step.kind == StepKind::kWritesLauncher && PutBackLauncherCopy()) undo = nullptr;
  if (whole) undo = nullptr;
  if (undo != nullptr) {
    bool runs = true;
    for (const std::string& name : undo->reads)
      if (FileExists(name) == 0 && name != conversion::kDoomExe) runs = false;
    if (runs) {
      // Until its undo is proven the step counts as started, not done.
      if (state == StepState::kProven) SetStepState(step.line, StepState::kStarted);
      RunAndProve(kUndo, *undo, true);
    }
  }
  SetStepState(step.line, StepState::kNotStarted);
}

// Every file the installation recorded before it changed it is as it was.
void RefuseUnlessGivenBack() {
  for (const auto& [name, digest] : g_journal.before) {
    if (DigestNow(name) == digest) continue;
    Beep();
    PrintLine("Undoing the installation did not give back " + name + " as it was.");
    PrintLine(StopAdvice(kUndo));
    EndRun(kRefused);
  }
}

}  // namespace

void UndoInstallation() {
  ForgetRunProgress();
  ExcludeOtherRuns();
  std::int16_t version = g_journal.version;
  std::vector<Step> steps = conversion::InstallSteps(version);
  std::vector<Step> undo_steps = conversion::UninstallSteps(version);
  // DOOM.EXE and DOOM.WAD go back whole: from their copies, or they are as
  // before already. The commands that changed such a file, and the rename
  // of DOOM.EXE, are then not undone one by one.
  const std::string exe = conversion::kDoomExe, wad = conversion::kDoomWad;
  auto as_before = [](const std::string& name) {
    for (const auto& [file, digest] : g_journal.before)
      if (file == name) return FileExists(name) != 0 && FileDigest(name) == digest;
    return false;
  };
  const bool exe_copy = HasRollbackCopy(exe), wad_copy = HasRollbackCopy(wad);
  const bool exe_back = exe_copy || as_before(exe), wad_back = wad_copy || as_before(wad);
  auto whole = [&](const Step& step) {
    return (exe_back && (step.changes == exe || step.removes == exe)) ||
           (wad_back && step.changes == wad);
  };
  // What the undo will run: the un-installation's step for each started one.
  std::vector<Step> plan;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (StateOf(it->line) == StepState::kNotStarted || it->undo.empty() || whole(*it)) continue;
    if (const Step* undo = UninstallStep(undo_steps, it->undo)) plan.push_back(*undo);
  }
  CheckBeforeChange(kUndo, plan);
  if (wad_copy) PutBackRollbackCopy(wad);
  if (exe_copy) PutBackRollbackCopy(exe);
  for (const Step& step : steps)
    if (exe_back && step.removes == exe && StateOf(step.line) != StepState::kNotStarted &&
        FileExists(step.makes) != 0)
      KillFile(step.makes);  // DOOM.EXE moved aside, patched

  for (auto it = steps.rbegin(); it != steps.rend(); ++it) UndoStep(*it, undo_steps, whole(*it));
  RefuseUnlessGivenBack();
  ForgetRollbackCopies();
  RecordRunEnd();
  ForgetInstallRecord();
  PrintLine("The unfinished installation has been undone.");
}

}  // namespace voskar
