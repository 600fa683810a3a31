// dosshell: runs one DOS command line, as "COMMAND /C <line>" does.
#include "dosshell_main.h"

int main(int argc, char** argv) {
  return dosshell::DosshellMain(argc, argv);
}
