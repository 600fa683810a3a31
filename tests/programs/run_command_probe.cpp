// Runs its one argument as a command line, as the installer runs the
// commands of its steps (through COMSPEC), in a program of its own: what the
// command-line tests drive.

#include <string>

#include "dos_services.h"

namespace {

std::string g_line;

void RunTheLine() {
  dos::RunCommand(g_line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) g_line = argv[1];
  return dos::RunProgram(1, argv, "PROBE", RunTheLine);
}
