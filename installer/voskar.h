// VOSKAR: installs and un-installs the Voskar TC in the DOOM directory, which
// is the current directory. Plain routines over the installer's globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion.h"
#include "dos_services.h"
#include "whole_file.h"

namespace voskar {

using dos::Flag;

// The installer's status, written during start-up only.
extern Flag ForceMode;
extern Flag IsInstalled;
extern Flag CanInstall;
extern Flag CanUninstall;
extern std::int16_t DoomVersion;  // 0 not identified, 1 DOOM 1.2, 2 DOOM 1.666

using conversion::kMustBeAbsent;
using conversion::kMustBePresent;
using conversion::kNoNeed;

struct FileRequirement {
  std::string Name;  // 12 characters, blank-filled
  std::int16_t InstallNeed = 0;
  std::int16_t UninstallNeed = 0;
  Flag Present = 0;
};
inline constexpr int kFileTableRows = static_cast<int>(conversion::kFileTable.size());
extern FileRequirement FileTable[kFileTableRows];

inline constexpr std::int32_t RequiredFreeK = 2621;

// The exit status of a run that ends on a refusal (argument, DOOM files,
// tools, free space); a run that installs, un-installs or quits ends with 0.
inline constexpr int kRefused = 1;

Flag FileExists(std::string_view name);
// Whether a host path names a directory.
bool HostDirectory(const std::string& path);
// "Looked in DIR for DOOM.WAD and DOOM.EXE or DOOMEXE.EXE." in one row: a
// directory too long for it keeps its end after "...", from a separator
// where one is left.
std::string LookedIn(std::string directory);
void CheckDoomFiles();
void CheckFileTable();
std::int16_t GetDoomVersion();
std::int32_t FreeSpaceK();
// The kilobytes FreeSpaceK reports for these figures (the drive assumed valid).
std::int32_t FreeSpaceKOf(const dos::DiskSpace& space);
void DrawMenu();
void ShowHelp();
void InstallConversion();
void UninstallConversion();

// A run cut short, as its record tells: 0 none.
inline constexpr std::int16_t kUnfinishedInstall = 1, kUnfinishedUninstall = 2;
extern std::int16_t g_unfinished;
// The record kept in the DOOM directory while a run changes things: a
// journal of the steps started and proven.
inline constexpr const char* kRunRecord = "VOSKAR.RUN";

// What a step's record says of it.
enum class StepState {
  kNotStarted,
  kUnknown,  // a record of the older form, which names no steps
  kStarted,
  kProven,
};
struct RunJournal {
  std::int16_t kind = 0;     // kUnfinishedInstall, kUnfinishedUninstall or 0
  std::int16_t version = 0;  // the DOOM version the run was for
  bool steps_known = false;  // false: a record of the older form
  bool older_form = false;   // completing a run that such a record told of
  std::vector<std::pair<std::string, std::string>> before;  // file, digest before the run
  std::vector<std::pair<std::string, bool>> steps;          // line, proven
};
extern RunJournal g_journal;
// The record is there but cannot be read, or is not a record.
extern bool g_record_unreadable;

// Start-up: refuses (exit 1) when a file the installer uses has case twins;
// reads the run record; notes what a run will have to find unchanged.
void CheckCaseTwins();
void ReadRunRecord();
void NoteStartState();
// The line of the main screen that tells of a run cut short, or why key 2
// did nothing.
void TellUnfinished();
// Key 2 while item 2 is dark: row 7 says why, once.
void TellWhyNotInstallable();
// Under the refusal of key 3 for missing files: which they are.
void TellWhyNotUninstallable();
// Before a run changes anything: the directory lock (refusing, exit 1, when
// another run holds it or has changed the directory since start-up).
void ExcludeOtherRuns();
// The one check before a run changes anything: the files its steps read,
// the files it changes in place, links, the directory, room. Refuses (beep,
// the lines, exit 1) with nothing changed.
void CheckBeforeChange(std::int16_t kind, const std::vector<conversion::Step>& steps);
// The files a sequence needs that are not there, as the check counts them.
std::vector<std::string> MissingForSteps(const std::vector<conversion::Step>& steps);
// Runs the steps the record does not prove, each proven before the next
// (a failed step stops the run: exit 1), and keeps the record as it goes.
// Returns whether the step that makes the conversion's WAD ran.
bool RunSteps(std::int16_t kind, const std::vector<conversion::Step>& steps);
// Removes the copies the run kept to go back to, before its record
// goes (a copy that cannot be removed is a run-time error).
void ForgetRollbackCopies();
// Whether the run kept a copy of the file (DOOM.EXE, DOOM.WAD, DOOM.BAT) to
// go back to.
bool HasRollbackCopy(const std::string& name);
// Puts back, in reverse order, what each started step of an unfinished
// installation changed, and checks that DOOM.EXE and DOOM.WAD are as before.
void UndoInstallation();
// The record: written whole before the first command of a run, a line added
// for every step begun, proven or undone, removed once the run is complete.
void RecordRunStart(std::int16_t kind, const std::vector<conversion::Step>& steps);
void WriteRunRecord();
void RecordRunEnd();
// What a file was before the installation changed it, as the record keeps it.
void RecordBefore(const std::string& name, const std::string& digest);
bool BeforeRecorded(const std::string& name);
// The record of the last installation that ended well, kept beside DOOM
// while it is installed: what DOOM.EXE and DOOM.WAD held before it and what
// they held at its end. It can only prove a step (a step whose file already
// holds the state the step is run to give it); without it, or when it is
// stale, every step is judged as ever. Writing it, losing it or removing it
// never changes a run.
inline constexpr const char* kInstallRecord = ".VOSKAR.INS";
void KeepInstallRecord();
void ForgetInstallRecord();
// Whether `digest` is the state that the record says a step of that kind of
// run gives the file `name` in the end.
bool HoldsGoal(std::int16_t kind, const std::string& name, const std::string& digest);
// What a run keeps while it changes the directory: the record as it writes
// it and the digest its last proof took. Forgotten whole, by
// ForgetRunProgress alone, when a run begins and when it ends.
struct RunProgress {
  // Open for lines added at its end once the record has been written whole.
  dos::AppendingFile record;
  bool record_whole_due = false;  // still to be written whole, from g_journal
  bool record_unsynced = false;   // lines added since the last sync
  // The file the last proof took a digest of, and the digest: the state the
  // next step finds, as nothing but the record is written in between.
  std::string proven_name, proven_digest;
};
RunProgress& Progress();
void ForgetRunProgress();
// Makes what the record was told since the last sync last through a crash;
// every command of a run waits for it.
void SyncRunRecord();
StepState StateOf(const std::string& line);
void SetStepState(const std::string& line, StepState state);
// One command of a run; the run stops (exit 1) after it when Ctrl-C was pressed.
void RunStep(std::string_view line);
// Whether DOOM.EXE has been moved aside (DOOMEXE.EXE without DOOM.EXE).
bool ExecutableMovedAside();
// Writes the launcher DOOM.BAT.
void WriteLauncher();

// The files the rest of the run cut short reads that are not there.
std::vector<std::string> MissingForUnfinished();

// Whether items 2 and 3 of the menu are shown dark.
bool InstallItemDark();
bool UninstallItemDark();

// The whole run, from the argument check to the end.
void Voskar();

}  // namespace voskar
