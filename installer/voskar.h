// VOSKAR: installs and un-installs the Voskar TC in the DOOM directory, which
// is the current directory. Plain routines over the installer's globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion.h"
#include "dos_services.h"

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
// The record kept in the DOOM directory while a run changes things.
inline constexpr const char* kRunRecord = "VOSKAR.RUN";

// Start-up: refuses (exit 1) when a file the installer uses has case twins;
// reads the run record; notes what a run will have to find unchanged.
void CheckCaseTwins();
void ReadRunRecord();
void NoteStartState();
// The line of the main screen that tells of a run cut short.
void TellUnfinished();
// Before a run changes anything: the directory lock (refusing, exit 1, when
// another run holds it or has changed the directory since start-up), then the
// record, which RecordRunEnd removes once the run is complete.
void ExcludeOtherRuns();
void RecordRunStart(std::int16_t kind);
void RecordRunEnd();
// One command of a run; the run stops (exit 1) after it when Ctrl-C was pressed.
void RunStep(std::string_view line);
// Stops the run (exit 1) unless the backup the command was to make exists.
void ProveBackup(std::string_view backup, std::string_view line);
// Whether DOOM.EXE has been moved aside (DOOMEXE.EXE without DOOM.EXE).
bool ExecutableMovedAside();

// Whether items 2 and 3 of the menu are shown dark.
bool InstallItemDark();
bool UninstallItemDark();

// The whole run, from the argument check to the end.
void Voskar();

}  // namespace voskar
