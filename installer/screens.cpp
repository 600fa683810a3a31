// The main screen and the help page.

#include "voskar.h"

namespace voskar {

using namespace dos;

namespace {
void PrintAt(int row, int col, int colour, std::string_view text) {
  MoveCursor(row, col);
  SetColor(colour);
  PrintLine(text);
}

// A menu item, dark grey when it is not offered; on a plain page, where no
// colour is seen, it says so in words.
void PrintItem(int row, std::string_view text, bool dark) {
  if (dark && PlainScreen()) {
    PrintAt(row, 15, kDarkGrey, std::string(text) + " (not offered)");
  } else {
    PrintAt(row, 15, dark ? kDarkGrey : kLightGrey, text);
  }
  SetColor(kLightGrey);
}
}  // namespace

// While the record tells of a run cut short, the keys that finish it act,
// and only they: 2 completes an installation, 3 undoes it; 3 completes an
// un-installation when the files its steps still read are there.
bool InstallItemDark() {
  if (g_unfinished == kUnfinishedInstall) return false;
  if (g_unfinished == kUnfinishedUninstall) return true;
  return ForceMode == 0 && (DoomVersion == 0 || IsInstalled != 0 || CanInstall == 0);
}

bool UninstallItemDark() {
  if (g_unfinished == kUnfinishedInstall) return false;
  // An un-installation cut short may have removed DOOM.BAT already; a
  // DOOM.EXE a tool left half written is mended from the run's copy.
  if (g_unfinished == kUnfinishedUninstall)
    return ForceMode == 0 && ((DoomVersion == 0 && !HasRollbackCopy(conversion::kDoomExe)) ||
                              !MissingForUnfinished().empty());
  return ForceMode == 0 && (DoomVersion == 0 || IsInstalled == 0 || CanUninstall == 0);
}

void DrawMenu() {
  ClearScreen();
  PrintAt(1, 20, kGreen, "V O S K A R  -  T C    by Halmstrom");
  PrintAt(2, 19, kLightGrey, "Installation program by Pelmarsh");
  PrintAt(4, 1, kWhite, "Current Voskar TC Status:");
  PrintAt(4, 27, kLightGrey, IsInstalled != 0 ? "Installed." : "Un-Installed.");
  PrintAt(5, 1, kWhite, "Doom version idenitified as:");
  switch (DoomVersion) {
    case 0:
      PrintAt(5, 30, kLightGrey, "Unknown.");
      PrintLine("         (Voskar TC supports only Version 1.2 and 1.666)");
      break;
    default:
      if (const doom::Release* release = doom::FindRelease(DoomVersion))
        PrintAt(5, 30, kLightGrey, release->name);
      break;
  }
  TellUnfinished();
  PrintAt(10, 15, kLightGrey, "1) What the install program does");
  PrintAt(11, 15, kLightGrey, "   (Read this if you often play with the DOOM directory)");
  PrintItem(13, "2) Install Voskar TC", InstallItemDark());
  PrintItem(15, "3) Un-Install Voskar TC", UninstallItemDark());
  PrintAt(17, 15, kLightGrey, "4) Quit");
  PrintAt(23, 1, kLightGrey, "Once Voskar TC is installed, type 'DOOM' at the DOS prompt");
}

// Returns after a key with the page still on the screen; the caller must draw the menu again.
void ShowHelp() {
  static const char* const kLines[] = {
      "To minimise the chance of any loss of data or corruption to the DOOM.EXE",
      "file, this install program checks many things, if anything is out of",
      "order that could mess up installation then the menu option will be darkened",
      "and you wont be able to select it, same goes for un-installation.",
      "   Things checked for include files in the directory so if you delete any",
      "Voskar TC files while it is installed, you may not be able to un-install it.",
      "",
      "When installation occurs, this program will make several changes to the DOOM",
      "execute file and then *rename* it to DOOMEXE.EXE, a file called DOOM.BAT will",
      "be created that calls DOOMEXE with the appropriate extensions.",
      "",
      "Read VOSKAR.TXT for more information",
      "",
      "                              Press a Key",
  };
  ClearScreen();
  for (const char* line : kLines) PrintLine(line);
  WaitKey();
}

}  // namespace voskar
