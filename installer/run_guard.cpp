// What keeps an installation or un-installation from losing the user's files:
// no case twins among the files it uses, one run at a time in the directory,
// a record on disk while a run changes things (so that a run cut short is
// told at the next start), Ctrl-C obeyed between commands, and backups proven
// before what they protect is changed.

#include <algorithm>
#include <string>
#include <vector>

#include "ascii.h"
#include "dos_names.h"
#include "voskar.h"

namespace voskar {

using namespace dos;

std::int16_t g_unfinished = 0;

namespace {

// Every file the installer checks or uses, and its run record: the DOOM
// files, the tools, the file table, then the patches and string tables of
// the releases that the table does not name.
std::vector<std::string> UsedFiles() {
  using namespace conversion;
  std::vector<std::string> used = {kDoomExe, kMovedExe, kDoomWad, kLauncher};
  for (const Tool& tool : kTools) used.push_back(tool.dos_name);
  used.insert(used.end(), {kLoader, kReadme, kRunRecord});
  for (const FileRow& row : kFileTable) used.push_back(row.name);
  std::vector<std::string> more;
  for (const ReleaseFiles& files : kReleaseFiles)
    for (const char* name : {files.patch, files.strings_in, files.strings_out})
      if (name != nullptr) more.push_back(UpperAscii(name));
  std::sort(more.begin(), more.end());
  for (const std::string& name : more)
    if (std::find(used.begin(), used.end(), name) == used.end()) used.push_back(name);
  return used;
}

// What the start-up checks saw of the files a run changes; a run refuses to
// start when another one has changed them since.
std::string g_seen_at_start;

std::string DirectoryState() {
  std::string state;
  using namespace conversion;
  for (const char* name :
       {kDoomExe, kMovedExe, kLauncher, kConversionWad, kPatchBackup, kRunRecord})
    state += FileExists(name) != 0 ? '1' : '0';
  return state;
}

const char* RunName(std::int16_t kind) {
  return kind == kUnfinishedUninstall ? "un-installation" : "installation";
}

}  // namespace

void CheckCaseTwins() {
  for (const std::string& name : UsedFiles()) {
    std::vector<std::string> twins = CaseTwins(name);
    if (twins.empty()) continue;
    std::string listed;
    for (const std::string& t : twins) listed += " " + t.substr(t.rfind('/') + 1);
    Beep();
    PrintLine("Files whose names differ only in case:" + listed);
    PrintLine("DOS cannot tell them apart: keep one of them, then start Voskar again.");
    EndRun(1);
  }
}

void ReadRunRecord() {
  g_unfinished = 0;
  // A record while another run holds the directory is that run's, under way.
  if (FileExists(kRunRecord) == 0 || CurrentDirectoryLocked()) return;
  OpenBinary(kRunRecord, 1);
  g_unfinished = ReadAt(1, 1, 1) == "U" ? kUnfinishedUninstall : kUnfinishedInstall;
  CloseFile(1);
}

void NoteStartState() {
  g_seen_at_start = DirectoryState();
}

void TellUnfinished() {
  if (g_unfinished == 0) return;
  std::string text = std::string("The last ") + RunName(g_unfinished) + " did not finish";
  bool offered = g_unfinished == kUnfinishedInstall ? !InstallItemDark() : !UninstallItemDark();
  if (offered)
    text += g_unfinished == kUnfinishedInstall ? ": press 2 to complete it."
                                               : ": press 3 to complete it.";
  else
    text += ".";
  MoveCursor(7, 1);
  SetColor(kWhite);
  PrintLine(text);
  SetColor(kLightGrey);
}

void ExcludeOtherRuns() {
  if (!LockCurrentDirectory(2000)) {
    Beep();
    PrintLine("Another Voskar is installing or un-installing in this directory.");
    PrintLine("Nothing was changed. Start Voskar again when it has finished.");
    EndRun(1);
  }
  if (DirectoryState() != g_seen_at_start) {
    Beep();
    PrintLine("The DOOM directory has changed since Voskar started.");
    PrintLine("Nothing was changed. Start Voskar again.");
    EndRun(1);
  }
}

void RecordRunStart(std::int16_t kind) {
  OpenOutput(kRunRecord, 1);
  WriteTextLine(1, kind == kUnfinishedUninstall ? "UNINSTALL" : "INSTALL");
  CloseFile(1);
}

void RecordRunEnd() {
  KillFile(kRunRecord);
}

void RunStep(std::string_view line) {
  RunCommand(line);
  if (CommandInterrupted()) {
    Beep();
    PrintLine("Ctrl-C was pressed during \"" + std::string(line) + "\": stopped.");
    PrintLine("Start Voskar again to complete the work.");
    EndRun(1);
  }
}

void ProveBackup(std::string_view backup, std::string_view line) {
  if (FileExists(backup) != 0) return;
  std::string name(backup);
  name = UpperAscii(name);
  Beep();
  PrintLine("The backup " + name + " is missing after \"" + std::string(line) + "\".");
  PrintLine("Stopped before changing what it protects.");
  EndRun(1);
}

}  // namespace voskar
