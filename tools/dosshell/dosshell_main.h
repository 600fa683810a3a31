// The interpreter's main routine, for its own program and for a program that
// carries it as an entry (the installer).
#pragma once

namespace dosshell {

// "dosshell /C LINE", "--help", "--version"; gives the exit status.
int DosshellMain(int argc, char** argv);

}  // namespace dosshell
