// What the Voskar TC conversion is: its files and which of them an
// installation and an un-installation need, the graphics it replaces, the
// DOS tools it starts, the backups it makes and the commands of both runs.
// The installer, the stand-ins, the demo maker and the tests read it from
// here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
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

// Each row is a release of kDoomReleases, and a release has string tables
// exactly when it has an anchor, the text the loader requires before it
// writes them.
constexpr bool ReleaseFilesMatchReleases() {
  for (const ReleaseFiles& files : kReleaseFiles) {
    const doom::Release* release = doom::FindRelease(files.version);
    if (release == nullptr) return false;
    if ((files.strings_in != nullptr) != release->anchor.Present()) return false;
  }
  return true;
}
static_assert(ReleaseFilesMatchReleases());

// One step of a run, and what it must leave behind: the installer runs the
// steps of a sequence in order and proves each by the state of the files it
// names before the next one runs (never by what the tool said). File names
// are DOS names in capitals; command lines keep their own letter case.
enum class StepKind {
  kTool,            // a program: DeHackEd, DMADDS, DMGRAPH or the string loader
  kInterpreter,     // a built-in command of the interpreter: REN, DEL
  kWritesLauncher,  // DOOM.BAT, written by the installer itself
};
struct Step {
  StepKind kind = StepKind::kTool;
  std::string line;               // the command line; the launcher's: its file name
  std::string skip_when_present;  // a file kept from an earlier run that makes it needless
  std::vector<std::string> run_when_present;  // it runs only when all of these are there
  std::vector<std::string> reads;             // files it needs
  std::string makes;                          // there afterwards, and not empty
  std::string changes;                        // changed in place: its content differs afterwards
  std::string removes;                        // gone afterwards
  std::string protects;                       // a backup step: the file it keeps a copy of
  std::string undo;  // the line of the un-installation's step that puts back what it changed
  bool makes_conversion_wad = false;

  // The file a backup step makes, else "".
  const std::string& backup() const {
    static const std::string none;
    return protects.empty() ? none : makes;
  }
};

inline Step NewStep(StepKind kind, std::string line, std::string skip_when_present = "") {
  Step step;
  step.kind = kind;
  step.line = std::move(line);
  step.skip_when_present = std::move(skip_when_present);
  return step;
}

namespace step_lines {
inline std::string DehackedLoad(const std::string& patch) {
  return "Dehacked -load " + patch;
}
inline std::string Kelpo(const std::string& table) {
  return "Kelpo " + table;
}
inline std::string DmGraph(const char* lump, const char* flag, const char* gif) {
  return std::string("DmGraph ") + lump + " " + flag + " " + gif;
}
}  // namespace step_lines

// The steps of an installation of a DOOM version, in order: the patches of
// the executable (none for an unknown version), KQ-1.WAD, the backups and
// the replacements of the graphics, DOOM.EXE moved aside, the launcher.
inline std::vector<Step> InstallSteps(std::int16_t version) {
  using namespace step_lines;
  std::vector<Step> steps;
  if (const ReleaseFiles* files = FindReleaseFiles(version)) {
    Step save = NewStep(StepKind::kTool, "Dehacked -save KQ-11.DEH", "kq-11.deh");
    save.reads = {kDoomExe};
    save.makes = kPatchBackup;
    save.protects = kDoomExe;
    steps.push_back(save);
    Step load = NewStep(StepKind::kTool, DehackedLoad(files->patch));
    load.reads = {kDoomExe, dos::UpperAscii(files->patch)};
    load.changes = kDoomExe;
    load.undo = DehackedLoad(kPatchBackup);
    steps.push_back(load);
    if (files->strings_in != nullptr) {
      Step strings = NewStep(StepKind::kTool, Kelpo(files->strings_in));
      strings.reads = {kDoomExe, dos::UpperAscii(files->strings_in)};
      strings.changes = kDoomExe;
      if (files->strings_out != nullptr) strings.undo = Kelpo(files->strings_out);
      steps.push_back(strings);
    }
  }
  Step wad = NewStep(StepKind::kTool, "DmAdds KQ-0.wad kq-1.wad", kConversionWad);
  wad.reads = {"KQ-0.WAD"};
  wad.makes = kConversionWad;
  wad.makes_conversion_wad = true;
  steps.push_back(wad);
  for (const GraphicsRow& row : kGraphicsTable) {
    Step save =
        NewStep(StepKind::kTool, DmGraph(row.lump, "-e", row.backup), dos::UpperAscii(row.backup));
    save.reads = {kDoomWad};
    save.makes = dos::UpperAscii(row.backup);
    save.protects = kDoomWad;
    steps.push_back(save);
  }
  for (const GraphicsRow& row : kGraphicsTable) {
    Step replace = NewStep(StepKind::kTool, DmGraph(row.lump, "-s", row.replacement));
    replace.reads = {kDoomWad, dos::UpperAscii(row.replacement)};
    replace.changes = kDoomWad;
    replace.undo = DmGraph(row.lump, "-s", row.backup);
    steps.push_back(replace);
  }
  Step move = NewStep(StepKind::kInterpreter, "ren DOOM.EXE DOOMEXE.EXE");
  move.reads = {kDoomExe};
  move.makes = kMovedExe;
  move.removes = kDoomExe;
  move.undo = "ren DOOMEXE.EXE DOOM.EXE";
  steps.push_back(move);
  Step launcher = NewStep(StepKind::kWritesLauncher, conversion::kLauncher);
  launcher.makes = conversion::kLauncher;
  launcher.undo = "del DOOM.BAT";
  steps.push_back(launcher);
  return steps;
}

// The steps of an un-installation: the launcher deleted, DOOM.EXE back under
// its name (a DOOM.EXE beside DOOMEXE.EXE deleted first), the patches undone
// and the graphics put back from the backups.
inline std::vector<Step> UninstallSteps(std::int16_t version) {
  using namespace step_lines;
  std::vector<Step> steps;
  Step unlaunch = NewStep(StepKind::kInterpreter, "del DOOM.BAT");
  unlaunch.removes = kLauncher;
  steps.push_back(unlaunch);
  Step clear = NewStep(StepKind::kInterpreter, "Del DOOM.EXE");
  clear.run_when_present = {kMovedExe, kDoomExe};
  clear.removes = kDoomExe;
  steps.push_back(clear);
  Step back = NewStep(StepKind::kInterpreter, "ren DOOMEXE.EXE DOOM.EXE");
  back.makes = kDoomExe;
  back.removes = kMovedExe;
  steps.push_back(back);
  Step unpatch = NewStep(StepKind::kTool, DehackedLoad(kPatchBackup));
  unpatch.reads = {kDoomExe, kPatchBackup};
  unpatch.changes = kDoomExe;
  steps.push_back(unpatch);
  const ReleaseFiles* files = FindReleaseFiles(version);
  if (files != nullptr && files->strings_out != nullptr) {
    Step strings = NewStep(StepKind::kTool, Kelpo(files->strings_out));
    strings.reads = {kDoomExe, dos::UpperAscii(files->strings_out)};
    strings.changes = kDoomExe;
    steps.push_back(strings);
  }
  for (const GraphicsRow& row : kGraphicsTable) {
    Step restore = NewStep(StepKind::kTool, DmGraph(row.lump, "-s", row.backup));
    restore.reads = {kDoomWad, dos::UpperAscii(row.backup)};
    restore.changes = kDoomWad;
    steps.push_back(restore);
  }
  return steps;
}

// The files a run changes in place or that its tools make: each must be a
// file of its own in the DOOM directory (not a link, not a second name of
// another file), or the run would change what lies outside it.
inline std::vector<std::string> GuardedFiles() {
  std::vector<std::string> guarded;
  auto add = [&guarded](const std::string& name) {
    if (name.empty() || name == kLauncher) return;
    for (const std::string& g : guarded)
      if (g == name) return;
    guarded.push_back(name);
  };
  for (const ReleaseFiles& files : kReleaseFiles) {
    for (const Step& step : InstallSteps(files.version)) {
      add(step.changes);
      add(step.makes);
    }
    for (const Step& step : UninstallSteps(files.version)) add(step.changes);
  }
  return guarded;
}

// The files a run's steps read and do not change or make: each must be a file
// of its own as well, or a tool would carry what a link leads to (another
// user's file, a secret) into the conversion's files.
inline std::vector<std::string> InputFiles() {
  const std::vector<std::string> guarded = GuardedFiles();
  std::vector<std::string> inputs;
  auto add = [&](const std::string& name) {
    for (const std::string& g : guarded)
      if (g == name) return;
    for (const std::string& i : inputs)
      if (i == name) return;
    inputs.push_back(name);
  };
  for (const ReleaseFiles& files : kReleaseFiles) {
    for (const Step& step : InstallSteps(files.version))
      for (const std::string& name : step.reads) add(name);
    for (const Step& step : UninstallSteps(files.version))
      for (const std::string& name : step.reads) add(name);
  }
  return inputs;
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
