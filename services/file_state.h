// What a file channel asks of its open file beyond its bytes: the lock that
// keeps two programs from patching it at once, whether it has holes, and
// whether it changed since it was opened (FileChannels::Lock, SolidLength,
// Shortened and ChangedSinceOpen).
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace dos {

// Whether fd is a regular file (not a device or a pipe); raises what fstat
// fails with.
bool RegularFile(int fd);

// An exclusive lock on fd's file, waiting a moment for one held elsewhere:
// false when it is still held then (true on a file system without locks,
// which cannot say who else is at work).
bool LockWithin(int fd);

// fd's length when the file has no holes, else 0 (and 0 for no regular file).
std::int64_t SolidLengthOf(int fd);

// Whether fd's file, a regular one, is shorter than `least` bytes; whether it
// differs from the file as it was when opened (`opened`): its identity,
// length or times. Raise what fstat fails with.
bool ShortenedSince(int fd, std::int64_t least);
bool ChangedSince(int fd, const struct stat& opened);

}  // namespace dos
