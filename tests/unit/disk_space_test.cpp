// The DOS figures of a drive's size and free space.

#include "disk_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using dos::DosDiskFigures;

namespace {

TEST(DosDiskFigures, SmallDrivesGetExactFigures) {
  struct Case {
    std::uint64_t total, free;
    // One sector per cluster serves while the count fits in 16 bits; then the cluster doubles.
    // 65536 sectors are one too many, so they become 32768 clusters of 2 sectors, and 1000 free
    // bytes do not fill one such cluster of 1024. For 100000000 bytes, 2 sectors would give 97656
    // clusters, so it takes 4: 48828, the rest rounded off.
    std::uint16_t spc, free_clusters, bps, total_clusters;
  } const cases[] = {
      {0, 0, 1, 0, 512, 0},
      {10 * 1024 * 1024, 1024 * 1024, 1, 2048, 512, 20480},
      {65535ull * 512, 65535ull * 512, 1, 65535, 512, 65535},
      {65536ull * 512, 1000, 2, 0, 512, 32768},
      {100000000, 50000000, 4, 24414, 512, 48828},
      {1000000000, 12345678, 32, 753, 512, 61035},
  };
  for (const Case& c : cases) {
    auto d = DosDiskFigures(c.total, c.free);
    SCOPED_TRACE(testing::Message() << c.total << " bytes, " << c.free << " free");
    EXPECT_EQ(d.sectors_per_cluster, c.spc);
    EXPECT_EQ(d.free_clusters, c.free_clusters);
    EXPECT_EQ(d.bytes_per_sector, c.bps);
    EXPECT_EQ(d.total_clusters, c.total_clusters);
  }
}

// Sectors per cluster times bytes per sector times clusters is what programs
// multiply in 32 bits: it must stay below 2^31 however big the drive.
TEST(DosDiskFigures, LargeDrivesAreCappedBelowTwoGigabytes) {
  // With 64 sectors of 512 bytes and the highest count, 32768 * 65535 is 2147450880, just under
  // 2^31 = 2147483648. A drive of exactly 2^31 bytes would need 65536 clusters, so it is capped
  // already.
  const std::uint64_t sizes[] = {1ull << 31, 1ull << 32, 80ull << 30, 1ull << 40, UINT64_MAX};
  for (std::uint64_t total : sizes) {
    for (std::uint64_t free : {total, total / 2, std::uint64_t{0}}) {
      auto d = DosDiskFigures(total, free);
      SCOPED_TRACE(testing::Message() << total << " bytes, " << free << " free");
      std::uint64_t cluster = std::uint64_t{d.sectors_per_cluster} * d.bytes_per_sector;
      EXPECT_LE(d.sectors_per_cluster, 64);
      EXPECT_LT(cluster * d.total_clusters, 1ull << 31);
      EXPECT_LT(cluster * d.free_clusters, 1ull << 31);
      EXPECT_EQ(d.total_clusters, 65535);
      EXPECT_EQ(d.sectors_per_cluster, 64);
      // Free space has its own cap: half of 2^31 bytes is still an exact 32768 clusters.
      EXPECT_EQ(d.free_clusters, std::min<std::uint64_t>(free / cluster, 65535));
    }
  }
}

}  // namespace
