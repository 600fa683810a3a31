// dosshell: runs one DOS command line, as "COMMAND /C <line>" does.
#include "dosshell_main.h"
#include "own_console.h"

int main(int argc, char** argv) {
  dos::ConsoleHeldAtEnd hold;  // a double-click's window stays until a key
  return dosshell::DosshellMain(argc, argv);
}
