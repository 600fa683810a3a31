// Where a run keeps its private files: a directory whose name needs no more
// than plain quotes in the configuration files written there (DOSBox's).
#pragma once

#include <string>

namespace dos {

// POSIX: TMPDIR, unless its name holds characters beyond letters, digits and
// "/._-" or is longer than 128 characters (too long for the drives of DOSBox's
// configuration), else /tmp. Windows: the user's temporary directory (GetTempPathW),
// without the final backslash.
std::string TemporaryDirectory();
// A new directory there of this user's alone, named `name` and a few random
// characters; "" when none could be made.
std::string MakePrivateDirectory(const std::string& name);

}  // namespace dos
