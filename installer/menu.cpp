// Start-up checks, the main screen and the menu keys.

#include "voskar.h"

namespace voskar {

using namespace dos;

Flag ForceMode = 0;
Flag IsInstalled = 0;
Flag CanInstall = 0;
Flag CanUninstall = 0;
std::int16_t DoomVersion = 0;

namespace {

// The one argument the installer takes, /FORCE; anything else ends the run.
void TakeCommandTail() {
  std::string t = CommandTail();
  if (t == "/FORCE") {
    ForceMode = kTrue;
  } else if (!t.empty()) {
    PrintLine("The only extention this program accepts is FORCE");
    PrintLine("Eg:   C:\\voskar /force");
    PrintLine("This will disable all error checking - use at own risk");
    // A directory given as the argument: the DOOM directory is the current one.
    if (HostDirectory(TypedArguments()))
      PrintLine("Voskar works on the current directory: cd there first, then start Voskar.");
    EndRun(kRefused);
  }
}

// Key 3: undoes an installation cut short, else un-installs, else says why not.
void UninstallKey() {
  // An installation cut short is undone by key 3, whatever item 3 shows.
  if (g_unfinished == kUnfinishedInstall) {
    ClearScreen();
    UndoInstallation();
    EndRun();
  }
  if (!UninstallItemDark()) {
    ClearScreen();
    UninstallConversion();
    EndRun();
  }
  if (CanUninstall == 0) {
    ClearScreen();
    PrintLine("Files nessesary for un-installation are missing");
    TellWhyNotUninstallable();
    WaitKey();
    DrawMenu();
  }
}

}  // namespace

void Voskar() {
  ClearScreen();
  TakeCommandTail();
  PrintLine("Checking Files and directory...");
  ClearStaleTemporaries();
  CheckCaseTwins();
  CheckDoomFiles();
  CheckFileTable();
  Flag a = FileExists(conversion::kMovedExe);
  Flag b = FileExists(conversion::kLauncher);
  if ((a & b) != 0) IsInstalled = kTrue;
  DoomVersion = GetDoomVersion();
  ReadRunRecord();
  NoteStartState();
  DrawMenu();

  for (;;) {
    // Waits asleep for the next key; keys typed ahead come one at a time.
    std::string k = ReadKey();
    if (k == "1") {
      ShowHelp();
      DrawMenu();
    } else if (k == "2") {
      // Item 2 shown dark means the installation is not offered: row 7 says
      // why.
      if (!InstallItemDark()) {
        ClearScreen();
        InstallConversion();
        EndRun();
      }
      TellWhyNotInstallable();
    } else if (k == "3") {
      UninstallKey();
    } else if (k == "4") {
      ClearScreen();
      EndRun();
    }
  }
}

}  // namespace voskar
