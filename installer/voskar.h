// VOSKAR: installs and un-installs the Voskar TC in the DOOM directory, which
// is the current directory. Plain routines over the installer's globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos_services.h"

namespace voskar {

using dos::Flag;

// The installer's status, written during start-up only.
extern Flag ForceMode;
extern Flag IsInstalled;
extern Flag CanInstall;
extern Flag CanUninstall;
extern std::int16_t DoomVersion;  // 0 not identified, 1 DOOM 1.2, 2 DOOM 1.666

// Requirement codes of the file requirement table.
inline constexpr std::int16_t NoNeed = 0, MustBePresent = 1, MustBeAbsent = 2;

struct FileRequirement {
  std::string Name;  // 12 characters, blank-filled
  std::int16_t InstallNeed = 0;
  std::int16_t UninstallNeed = 0;
  Flag Present = 0;
};
inline constexpr int FileTableRows = 18;
extern FileRequirement FileTable[FileTableRows];

// The six DOOM graphics the conversion replaces, with the backup and the
// replacement file of each.
struct GraphicsRow {
  const char* Lump;
  const char* Backup;
  const char* Replacement;
};
inline constexpr GraphicsRow GraphicsTable[6] = {
    {"ceil4_2", "kq-12.gif", "kq-5.gif"}, {"sflr6_4", "kq-13.gif", "kq-6.gif"},
    {"sflr7_1", "kq-14.gif", "kq-7.gif"}, {"sflr7_4", "kq-15.gif", "kq-8.gif"},
    {"gate1", "kq-16.gif", "kq-9.gif"},   {"floor1_1", "kq-17.gif", "kq-10.gif"},
};

inline constexpr std::int32_t RequiredFreeK = 2621;

// The exit status of a run that ends on a refusal (argument, DOOM files,
// tools, free space); a run that installs, un-installs or quits ends with 0.
inline constexpr int Refused = 1;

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

// Whether items 2 and 3 of the menu are shown dark.
bool InstallItemDark();
bool UninstallItemDark();

// The whole run, from the argument check to the end.
void Voskar();

}  // namespace voskar
