// DOS programs, run in DOSBox. The current directory is drive C: and the
// current one there; the program gets its command tail as it was typed, and
// DOSBox ends when the program does.
//
// A tool runs without a window: what it writes to standard output, and what
// it leaves as text on the DOS screen, is shown here afterwards, where the
// cursor stands. A program started from a batch file (DOOM from DOOM.BAT) gets
// a DOSBox window. Settings, from the environment:
//
//   VOSKAR_DOSBOX       the DOSBox program, a path or a name on PATH ("dosbox")
//   VOSKAR_DOS_TIMEOUT  seconds a program without a window may run before it
//                       is stopped (120); 0 for no limit
//   VOSKAR_DOS_WINDOW   "auto": a window for programs from batch files;
//                       "never": no program gets one; "always": every one does
#pragma once

#include <string_view>

#include "programs.h"

namespace dosshell {

// Runs the DOS program; returns its exit status, or 1 with a message when it
// cannot run or had to be stopped.
int RunDosProgram(const FoundProgram& program, std::string_view tail, bool from_batch);

}  // namespace dosshell
