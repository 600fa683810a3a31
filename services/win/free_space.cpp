// The free space of the current directory's volume: GetDiskFreeSpaceExW, the
// bytes this user may still use (quotas counted).
#include <windows.h>

#include "disk_space.h"

namespace dos {

DiskSpace QueryDiskSpace() {
  ULARGE_INTEGER avail, total, free_bytes;
  if (!GetDiskFreeSpaceExW(L".", &avail, &total, &free_bytes)) return DiskSpace{65535, 0, 0, 0};
  return DosDiskFigures(total.QuadPart, avail.QuadPart);
}

std::uint64_t FreeBytes() {
  ULARGE_INTEGER avail, total, free_bytes;
  if (!GetDiskFreeSpaceExW(L".", &avail, &total, &free_bytes)) return 0;
  return avail.QuadPart;
}

}  // namespace dos
