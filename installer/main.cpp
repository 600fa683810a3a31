#include <cstdio>

#include "dosshell_main.h"
#include "kelpo_main.h"
#include "program_entries.h"
#include "standard_options.h"
#include "voskar.h"

namespace {

void PrintHelp() {
  std::printf(
      "Usage: voskar [/force]\n"
      "Installs or un-installs the Voskar TC in the DOOM directory, the current\n"
      "directory, through a menu. /force disables the checks of the files.\n"
      "Exit status: 0 after an installation, an un-installation or Quit; 1 when it\n"
      "ends on a refusal; 255 after a run-time error. See voskar(1).\n");
}

}  // namespace

int main(int argc, char** argv) {
  // What the installation runs of ours: in this program, when it is alone.
  dos::AddProgramEntry("dosshell", dosshell::DosshellMain);
  dos::AddProgramEntry("kelpo", kelpo::KelpoMain);
  if (auto status = dos::RunProgramEntry(argc, argv)) return *status;
  if (dos::AnswerStandardOption(argc, argv, "voskar", PrintHelp)) return 0;
  return dos::RunProgram(argc, argv, "VOSKAR", voskar::Voskar);
}
