// Free space on the default drive, in the figures of DOS function 36h.
#pragma once

#include <cstdint>

namespace dos {

struct DiskSpace {
  std::uint16_t sectors_per_cluster;  // 65535 when the drive is invalid
  std::uint16_t free_clusters;
  std::uint16_t bytes_per_sector;
  std::uint16_t total_clusters;
};

// The file system of the current directory, as DOS would describe it.
DiskSpace QueryDiskSpace();

// The bytes this user may still write on the current directory's file
// system; 0 when the system cannot tell.
std::uint64_t FreeBytes();

// The DOS figures for a file system of total_bytes with free_bytes free:
// 512-byte sectors, the smallest cluster (up to 64 sectors) that keeps the
// cluster count in 16 bits, and counts capped at 65535 as DOS caps them for
// large drives, so that their product stays in 32-bit range.
DiskSpace DosDiskFigures(std::uint64_t total_bytes, std::uint64_t free_bytes);

}  // namespace dos
