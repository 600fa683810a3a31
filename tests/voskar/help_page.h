// The installer's help page as a person sees it, row by row from row 1: what
// the screen tests expect.
#pragma once

#include <string>
#include <vector>

namespace voskartest {

inline const std::vector<std::string>& HelpPage() {
  static const std::vector<std::string> kRows = {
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
  return kRows;
}

}  // namespace voskartest
