// Installing the conversion: patch the executable, make KQ-1.WAD, back up and
// replace six graphics, move DOOM.EXE aside and write the launcher DOOM.BAT.

#include <cstdint>
#include <limits>

#include "voskar.h"

namespace voskar {

using namespace dos;

namespace {

// n / 32 to the nearest integer, halves to the even one.
std::int64_t DivideBy32(std::int64_t n) {
  std::int64_t q = n / 32, r = n % 32;
  if (r > 16 || (r == 16 && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace

std::int32_t FreeSpaceKOf(const DiskSpace& space) {
  std::int64_t q = DivideBy32(space.free_clusters);
  std::int64_t p = q * space.sectors_per_cluster * space.bytes_per_sector;
  // The figures of a valid drive keep p in 32-bit range; saturate if not.
  p = std::min<std::int64_t>(p, std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(DivideBy32(p));
}

std::int32_t FreeSpaceK() {
  DiskSpace space = QueryDiskSpace();
  if (space.sectors_per_cluster == 65535) EndRun(kRefused);
  return FreeSpaceKOf(space);
}

bool ExecutableMovedAside() {
  return FileExists(conversion::kMovedExe) != 0 && FileExists(conversion::kDoomExe) == 0;
}

void WriteLauncher() {
  OpenOutput(conversion::kLauncher, 1);
  WriteTextLine(1, "@ECHO OFF");
  WriteTextLine(1, "echo To un-install Voskar TC, type Voskar at the DOS prompt");
  WriteTextLine(1, "pause");
  WriteTextLine(1, "DOOMEXE -file kq-3.wad kq-2.wad kq-1.wad");
  CloseFile(1);
}

void InstallConversion() {
  ClearScreen();
  PrintLine("Installing...");
  ExcludeOtherRuns();
  std::int32_t f = FreeSpaceK();
  Flag w = FileExists(conversion::kConversionWad);
  if (f < RequiredFreeK && w == 0) {
    Beep();
    PrintLine("Not enough space on the current drive");
    PrintText("you need at least");
    PrintText(FormatNumber(RequiredFreeK));
    PrintLine("k bytes free in the DOOM directory.");
    EndRun(kRefused);
  }
  // Completing an installation cut short: the steps it was making.
  std::int16_t version = g_unfinished == kUnfinishedInstall ? g_journal.version : DoomVersion;
  std::vector<conversion::Step> steps = conversion::InstallSteps(version);
  CheckBeforeChange(kUnfinishedInstall, steps);
  RecordRunStart(kUnfinishedInstall, steps);
  Flag FirstInstall = RunSteps(kUnfinishedInstall, steps) ? kTrue : kFalse;
  KeepInstallRecord();
  ForgetRollbackCopies();
  RecordRunEnd();

  if (FirstInstall != 0)
    PrintLine("Before you play Voskar TC, Take the time to read the VOSKAR.TXT file");
  PrintLine("IMPORTANT - Make sure you un-install Voskar TC before you delete *any*");
  PrintLine("of its files");
}

}  // namespace voskar
