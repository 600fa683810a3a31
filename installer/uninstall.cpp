// Un-installing the conversion from the backups the installation made.

#include "voskar.h"

namespace voskar {

using namespace dos;

void UninstallConversion() {
  ExcludeOtherRuns();
  RecordRunStart(kUnfinishedUninstall);
  RunStep("del DOOM.BAT");
  Flag a = FileExists("DOOMEXE.EXE");
  Flag b = FileExists("DOOM.EXE");
  if ((a & b) != 0) RunStep("Del DOOM.EXE");
  RunStep("ren DOOMEXE.EXE DOOM.EXE");
  for (const conversion::Step& step : conversion::UninstallSteps(DoomVersion)) RunStep(step.line);
  RecordRunEnd();
  PrintLine("Voskar TC should now be un-installed");
}

}  // namespace voskar
