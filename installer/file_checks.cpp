// The installer's view of the DOOM directory: which files are there.

#include <string>

#include "voskar.h"

namespace voskar {

using namespace dos;

FileRequirement FileTable[FileTableRows];

Flag FileExists(std::string_view name) {
  std::string wanted(name);
  for (char& c : wanted)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
  std::string found = FindFirstName(wanted);
  return found == wanted ? kTrue : kFalse;
}

void CheckDoomFiles() {
  SetColor(15);
  Flag d = FileExists("DOOM.EXE");
  Flag x = FileExists("DOOMEXE.EXE");
  Flag w = FileExists("DOOM.WAD");
  // A DOOM.WAD alone is not enough: without an executable there is nothing to
  // identify or install into.
  Flag executable = d | x;
  if ((((x & d) | w) & executable) == 0) {
    Beep();
    PrintLine("DOOM files not found.");
    PrintLine("All Voskar TC files must be in your DOOM directory before");
    PrintLine("installing or un-installing.");
    EndRun(Refused);
  }
  static const char* const kTools[] = {"DMADDS.EXE", "DMGRAPH.EXE", "DEHACKED.EXE", "VOSKAR.TXT"};
  Flag missing = kFalse;
  for (const char* tool : kTools) {
    if (FileExists(tool) == 0) {
      missing = kTrue;
      PrintLine(std::string("the File `") + tool + "' is missing.");
    }
  }
  if (missing != 0) {
    Beep();
    EndRun(Refused);
  }
}

void CheckFileTable() {
  static const struct {
    const char* name;
    std::int16_t install, uninstall;
  } kRows[FileTableRows] = {
      {"KQ-0.WAD", 1, 0},  {"KQ-1.WAD", 0, 1},  {"KQ-2.WAD", 1, 0},  {"KQ-3.WAD", 1, 0},
      {"KQ-4.DEH", 1, 0},  {"KQ-5.GIF", 1, 0},  {"KQ-6.GIF", 1, 0},  {"KQ-7.GIF", 1, 0},
      {"KQ-8.GIF", 1, 0},  {"KQ-9.GIF", 1, 0},  {"KQ-10.GIF", 1, 0}, {"KQ-11.DEH", 0, 1},
      {"KQ-12.GIF", 0, 1}, {"KQ-13.GIF", 0, 1}, {"KQ-14.GIF", 0, 1}, {"KQ-15.GIF", 0, 1},
      {"KQ-16.GIF", 0, 1}, {"KQ-17.GIF", 0, 1},
  };
  for (int i = 0; i < FileTableRows; ++i) {
    std::string name = kRows[i].name;
    name.resize(12, ' ');
    FileTable[i] =
        FileRequirement{name, kRows[i].install, kRows[i].uninstall, FileTable[i].Present};
  }
  CanInstall = kTrue;
  CanUninstall = kTrue;
  SetColor(7);
  for (FileRequirement& row : FileTable) {
    MoveCursor(2, 1);
    PrintLine("checking " + row.Name);
    Flag e = FileExists(row.Name);
    if (e != 0) {
      row.Present = kTrue;
      if (row.InstallNeed == MustBeAbsent) CanInstall = kFalse;
      if (row.UninstallNeed == MustBeAbsent) CanUninstall = kFalse;
    } else {
      row.Present = kFalse;
      if (row.InstallNeed == MustBePresent) CanInstall = kFalse;
      if (row.UninstallNeed == MustBePresent) CanUninstall = kFalse;
    }
  }
}

}  // namespace voskar
