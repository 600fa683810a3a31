// Un-installing the conversion from the backups the installation made.

#include "voskar.h"

namespace voskar {

using namespace dos;

void UninstallConversion() {
  RunCommand("del DOOM.BAT");
  Flag a = FileExists("DOOMEXE.EXE");
  Flag b = FileExists("DOOM.EXE");
  if ((a & b) != 0) RunCommand("Del DOOM.EXE");
  RunCommand("ren DOOMEXE.EXE DOOM.EXE");
  RunCommand("Dehacked -load KQ-11.DEH");
  if (DoomVersion == 1) RunCommand("Kelpo kq-20.str");
  for (const GraphicsRow& row : GraphicsTable)
    RunCommand(std::string("DmGraph ") + row.Lump + " -s " + row.Backup);
  PrintLine("Voskar TC should now be un-installed");
}

}  // namespace voskar
