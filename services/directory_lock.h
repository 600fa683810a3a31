// An exclusive hold on a directory against other processes (not a lock of
// its files): one run at a time in it. The hold ends when it is let go or
// when the process ends, however it ends.
#pragma once

#include <cstdint>

namespace dos {

using DirectoryLock = std::intptr_t;
constexpr DirectoryLock kNoDirectoryLock = -1;

// Takes the hold on `path` without waiting: 0 with the hold in `lock`,
// EWOULDBLOCK while another process holds it, or another errno.
int TryLockDirectory(const char* path, DirectoryLock& lock);
void UnlockDirectory(DirectoryLock lock);

}  // namespace dos
