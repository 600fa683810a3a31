// What the file channels need of an open host file beyond reading and
// writing at an offset, the same calls on every system: posix/host_file.cpp
// and win/host_file.cpp.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace dos {

// When a file's contents and its status last changed, in nanoseconds (to the
// second where the system's stat tells no more).
struct FileTimes {
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileTimes&) const = default;
};
FileTimes TimesOf(const struct stat& st);
// Sets fd's modification time back to modified_ns (its access time stays).
void SetModifiedTime(int fd, std::int64_t modified_ns);

// The offset of the first hole in fd (its length when it has none); -1 when
// the system cannot tell.
std::int64_t FirstHole(int fd);

// An exclusive lock on fd's file, not waiting, held until fd closes: 0,
// EWOULDBLOCK while another holder has it, or the errno of a file system
// without locks.
int TryLockFile(int fd);

// A shared writable mapping of fd's first len bytes, or nullptr where there is
// none to be had (the caller then writes through the descriptor).
char* MapShared(int fd, std::size_t len);
void Unmap(char* map, std::size_t len);

}  // namespace dos
