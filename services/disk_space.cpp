/*
 * Sizes the cluster from the total alone, then counts free and total space in whole clusters.
 */
#include "disk_space.h"

#include <algorithm>

namespace dos {

DiskSpace DosDiskFigures(std::uint64_t total_bytes, std::uint64_t free_bytes) {
  constexpr std::uint64_t kSector = 512, kMaxCount = 65535;
  // For 64 MiB, 131072 and then 65536 clusters are too many, so spc ends at 4.
  std::uint64_t spc = 1;
  while (spc < 64 && total_bytes / (kSector * spc) > kMaxCount) spc *= 2;
  std::uint64_t cluster = kSector * spc;
  auto cap = [&](std::uint64_t bytes) {
    // Capped before the cast, which would wrap 65536 to 0.
    return static_cast<std::uint16_t>(std::min(bytes / cluster, kMaxCount));
  };
  return DiskSpace{static_cast<std::uint16_t>(spc), cap(free_bytes),
                   static_cast<std::uint16_t>(kSector), cap(total_bytes)};
}

}  // namespace dos
