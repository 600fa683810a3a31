// The loader's main routine, for its own program and for a program that
// carries it as an entry (the installer).
#pragma once

namespace kelpo {

// "kelpo TABLE", "--help", "--version"; gives the exit status.
int KelpoMain(int argc, char** argv);

}  // namespace kelpo
