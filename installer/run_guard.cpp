// What keeps an installation or un-installation from losing the user's files:
// no case twins among the files it uses, one run at a time in the directory,
// a record on disk while a run changes things (so that a run cut short is
// told at the next start), Ctrl-C obeyed between commands, and backups proven
// before what they protect is changed.

#include <string>
#include <vector>

#include "dos_names.h"
#include "voskar.h"

namespace voskar {

using namespace dos;

std::int16_t Unfinished = 0;

namespace {

// Every file the installer checks or uses, and its run record.
const char* const kUsedFiles[] = {
    "DOOM.EXE",     "DOOMEXE.EXE", "DOOM.WAD",   "DOOM.BAT",  "DMADDS.EXE", "DMGRAPH.EXE",
    "DEHACKED.EXE", "KELPO.EXE",   "VOSKAR.TXT", RunRecord,   "KQ-0.WAD",   "KQ-1.WAD",
    "KQ-2.WAD",     "KQ-3.WAD",    "KQ-4.DEH",   "KQ-5.GIF",  "KQ-6.GIF",   "KQ-7.GIF",
    "KQ-8.GIF",     "KQ-9.GIF",    "KQ-10.GIF",  "KQ-11.DEH", "KQ-12.GIF",  "KQ-13.GIF",
    "KQ-14.GIF",    "KQ-15.GIF",   "KQ-16.GIF",  "KQ-17.GIF", "KQ-18.STR",  "KQ-19.DEH",
    "KQ-20.STR",
};

// What the start-up checks saw of the files a run changes; a run refuses to
// start when another one has changed them since.
std::string SeenAtStart;

std::string DirectoryState() {
  std::string state;
  for (const char* name :
       {"DOOM.EXE", "DOOMEXE.EXE", "DOOM.BAT", "KQ-1.WAD", "KQ-11.DEH", RunRecord})
    state += FileExists(name) != 0 ? '1' : '0';
  return state;
}

const char* RunName(std::int16_t kind) {
  return kind == UnfinishedUninstall ? "un-installation" : "installation";
}

}  // namespace

void CheckCaseTwins() {
  for (const char* name : kUsedFiles) {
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
  Unfinished = 0;
  // A record while another run holds the directory is that run's, under way.
  if (FileExists(RunRecord) == 0 || CurrentDirectoryLocked()) return;
  OpenBinary(RunRecord, 1);
  Unfinished = ReadAt(1, 1, 1) == "U" ? UnfinishedUninstall : UnfinishedInstall;
  CloseFile(1);
}

void NoteStartState() {
  SeenAtStart = DirectoryState();
}

void TellUnfinished() {
  if (Unfinished == 0) return;
  std::string text = std::string("The last ") + RunName(Unfinished) + " did not finish";
  bool offered = Unfinished == UnfinishedInstall ? !InstallItemDark() : !UninstallItemDark();
  if (offered)
    text +=
        Unfinished == UnfinishedInstall ? ": press 2 to complete it." : ": press 3 to complete it.";
  else
    text += ".";
  MoveCursor(7, 1);
  SetColor(15);
  PrintLine(text);
  SetColor(7);
}

void ExcludeOtherRuns() {
  if (!LockCurrentDirectory(2000)) {
    Beep();
    PrintLine("Another Voskar is installing or un-installing in this directory.");
    PrintLine("Nothing was changed. Start Voskar again when it has finished.");
    EndRun(1);
  }
  if (DirectoryState() != SeenAtStart) {
    Beep();
    PrintLine("The DOOM directory has changed since Voskar started.");
    PrintLine("Nothing was changed. Start Voskar again.");
    EndRun(1);
  }
}

void RecordRunStart(std::int16_t kind) {
  OpenOutput(RunRecord, 1);
  WriteTextLine(1, kind == UnfinishedUninstall ? "UNINSTALL" : "INSTALL");
  CloseFile(1);
}

void RecordRunEnd() {
  KillFile(RunRecord);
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
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  Beep();
  PrintLine("The backup " + name + " is missing after \"" + std::string(line) + "\".");
  PrintLine("Stopped before changing what it protects.");
  EndRun(1);
}

}  // namespace voskar
