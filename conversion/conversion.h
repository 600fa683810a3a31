// What the Voskar TC conversion is: its files and which of them an
// installation and an un-installation need, the graphics it replaces, the
// DOS tools it starts, the backups it makes and the commands of both runs.
// The installer, the stand-ins, the demo maker and the tests read it from
// here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ascii.h"
#include "doom_versions.h"

namespace conversion {

// Requirement codes of the file requirement table.
inline constexpr std::int16_t kNoNeed = 0, kMustBePresent = 1, kMustBeAbsent = 2;

struct FileRow {
  const char* name;
  std::int16_t install_need;
  std::int16_t uninstall_need;
};

// The conversion's files, in the order the installer checks them.
inline constexpr std::array<FileRow, 18> kFileTable{{
    {"KQ-0.WAD", 1, 0},
    {"KQ-1.WAD", 0, 1},
    {"KQ-2.WAD", 1, 0},
    {"KQ-3.WAD", 1, 0},
    {"KQ-4.DEH", 1, 0},
    {"KQ-5.GIF", 1, 0},
    {"KQ-6.GIF", 1, 0},
    {"KQ-7.GIF", 1, 0},
    {"KQ-8.GIF", 1, 0},
    {"KQ-9.GIF", 1, 0},
    {"KQ-10.GIF", 1, 0},
    {"KQ-11.DEH", 0, 1},
    {"KQ-12.GIF", 0, 1},
    {"KQ-13.GIF", 0, 1},
    {"KQ-14.GIF", 0, 1},
    {"KQ-15.GIF", 0, 1},
    {"KQ-16.GIF", 0, 1},
    {"KQ-17.GIF", 0, 1},
}};

// The six DOOM graphics the conversion replaces, with the backup and the
// replacement file of each, in the order both runs process them.
struct GraphicsRow {
  const char* lump;
  const char* backup;
  const char* replacement;
};
inline constexpr std::array<GraphicsRow, 6> kGraphicsTable{{
    {"ceil4_2", "kq-12.gif", "kq-5.gif"},
    {"sflr6_4", "kq-13.gif", "kq-6.gif"},
    {"sflr7_1", "kq-14.gif", "kq-7.gif"},
    {"sflr7_4", "kq-15.gif", "kq-8.gif"},
    {"gate1", "kq-16.gif", "kq-9.gif"},
    {"floor1_1", "kq-17.gif", "kq-10.gif"},
}};

// The DOOM files: the executable, where the installation moves it, and the
// game's data.
inline constexpr const char* kDoomExe = "DOOM.EXE";
inline constexpr const char* kMovedExe = "DOOMEXE.EXE";
inline constexpr const char* kDoomWad = "DOOM.WAD";
// The launcher the installation writes.
inline constexpr const char* kLauncher = "DOOM.BAT";

// The DOS editing tools the installation starts: the name the DOOM directory
// holds each under, and the stand-in program of this project that plays it.
struct Tool {
  const char* dos_name;
  const char* standin;
};
inline constexpr std::array<Tool, 3> kTools{{
    {"DMADDS.EXE", "dmadds"},
    {"DMGRAPH.EXE", "dmgraph"},
    {"DEHACKED.EXE", "dehacked"},
}};
// The read-me that must be there beside the tools.
inline constexpr const char* kReadme = "VOSKAR.TXT";
// The string loader, which the installation starts from the PATH or the
// DOOM directory.
inline constexpr const char* kLoader = "KELPO.EXE";

// The DeHackEd backup of the executable and the WAD DMADDS makes: both made
// by the first installation and kept.
inline constexpr const char* kPatchBackup = "KQ-11.DEH";
inline constexpr const char* kConversionWad = "KQ-1.WAD";

// What the conversion applies to each DOOM release: its DeHackEd patch and,
// where the release has them, the string tables that put in the
// conversion's texts and put DOOM's back.
struct ReleaseFiles {
  std::int16_t version;
  const char* patch;
  const char* strings_in;   // nullptr: no string table
  const char* strings_out;  // nullptr: no string table
};
inline constexpr std::array<ReleaseFiles, doom::kDoomReleases.size()> kReleaseFiles{{
    {1, "KQ-4.DEH", "kq-18.str", "kq-20.str"},
    {2, "KQ-19.DEH", nullptr, nullptr},
}};

constexpr const ReleaseFiles* FindReleaseFiles(std::int16_t version) {
  for (const ReleaseFiles& files : kReleaseFiles)
    if (files.version == version) return &files;
  return nullptr;
}

// One tool command of a run, as the installer gives it to the command
// interpreter.
struct Step {
  std::string line;
  std::string skip_when_present;  // a file kept from an earlier run that makes it needless
  std::string backup;             // the backup it makes, proven before the run goes on
  bool makes_conversion_wad = false;
};

// The tool commands of an installation of a DOOM version, before DOOM.EXE
// is moved aside. An unknown version gets no patch.
inline std::vector<Step> InstallSteps(std::int16_t version) {
  std::vector<Step> steps;
  if (const ReleaseFiles* files = FindReleaseFiles(version)) {
    steps.push_back({"Dehacked -save KQ-11.DEH", "kq-11.deh", kPatchBackup});
    steps.push_back({std::string("Dehacked -load ") + files->patch, "", ""});
    if (files->strings_in != nullptr)
      steps.push_back({std::string("Kelpo ") + files->strings_in, "", ""});
  }
  steps.push_back({"DmAdds KQ-0.wad kq-1.wad", kConversionWad, "", true});
  for (const GraphicsRow& row : kGraphicsTable) {
    std::string save = std::string("DmGraph ") + row.lump + " -e " + row.backup;
    steps.push_back({save, row.backup, row.backup});
  }
  for (const GraphicsRow& row : kGraphicsTable)
    steps.push_back({std::string("DmGraph ") + row.lump + " -s " + row.replacement, "", ""});
  return steps;
}

// The tool commands of an un-installation, once DOOM.EXE is back.
inline std::vector<Step> UninstallSteps(std::int16_t version) {
  std::vector<Step> steps;
  steps.push_back({std::string("Dehacked -load ") + kPatchBackup, "", ""});
  const ReleaseFiles* files = FindReleaseFiles(version);
  if (files != nullptr && files->strings_out != nullptr)
    steps.push_back({std::string("Kelpo ") + files->strings_out, "", ""});
  for (const GraphicsRow& row : kGraphicsTable)
    steps.push_back({std::string("DmGraph ") + row.lump + " -s " + row.backup, "", ""});
  return steps;
}

// The files an installation makes beside DOOM.EXE moved aside: the launcher,
// the conversion's WAD and the backups.
inline std::vector<std::string> MadeByInstallation() {
  std::vector<std::string> made = {kConversionWad, kPatchBackup, kMovedExe, kLauncher};
  for (const GraphicsRow& row : kGraphicsTable) {
    made.push_back(dos::UpperAscii(row.backup));
  }
  return made;
}

}  // namespace conversion
