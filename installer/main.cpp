#include <cstdio>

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
  if (dos::AnswerStandardOption(argc, argv, "voskar", PrintHelp)) return 0;
  return dos::RunProgram(argc, argv, "VOSKAR", voskar::Voskar);
}
