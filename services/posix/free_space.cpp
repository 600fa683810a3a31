// The free space of the current directory's file system: statvfs.
#include <sys/statvfs.h>

#include "disk_space.h"

namespace dos {

// The block counts are in units of f_frsize; f_bsize stands in where that is reported as 0. With
// 4096-byte units, 1000 blocks give 4096000 bytes.
DiskSpace QueryDiskSpace() {
  struct statvfs vfs;
  if (::statvfs(".", &vfs) != 0) return DiskSpace{65535, 0, 0, 0};
  std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return DosDiskFigures(static_cast<std::uint64_t>(vfs.f_blocks) * unit,
                        static_cast<std::uint64_t>(vfs.f_bavail) * unit);
}

// A failed statvfs gives 0 too, the same answer as a full disk.
std::uint64_t FreeBytes() {
  struct statvfs vfs;
  if (::statvfs(".", &vfs) != 0) return 0;
  std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return static_cast<std::uint64_t>(vfs.f_bavail) * unit;
}

}  // namespace dos
