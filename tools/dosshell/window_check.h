// Whether a DOS program gets a DOSBox window, and whether the window can be
// had: checked for a whole batch file before its first line runs, so that a
// PAUSE before the program does not wait for a key in vain.
#pragma once

#include <string_view>
#include <vector>

namespace dosshell {

// Whether a DOS program gets a window (VOSKAR_DOS_WINDOW): "auto", the
// default, gives one to a program started from a batch file and none to a
// command given with /C; "never" to none; "always" to every one.
bool WantsWindow(bool from_batch);

// True when every DOS program the lines of a batch file start (as far as a
// line that names another batch file) can have the window it gets; otherwise
// false, with the message for the first that cannot said. A program that is
// not there yet when the batch file starts is checked when it runs, and so
// is every one when there is no DOSBox.
bool BatchWindowsCanOpen(const std::vector<std::string_view>& lines);

}  // namespace dosshell
