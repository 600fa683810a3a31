// A whole copy of a file beside it, as a run keeps one to go back to: made
// through the whole-file writer's temporary, so that the copy's name shows a
// whole copy or nothing.
#pragma once

#include <string>

namespace dos {

// Writes a copy of the file at `from` whole at `to` (replacing what is
// there), synced: a clone sharing the blocks where the file system has them
// (FICLONE on Linux), else the bytes (CopyFileEx on Windows). 0 or an errno.
int CopyWholeFile(const std::string& from, const std::string& to);

}  // namespace dos
