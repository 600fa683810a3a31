/*
 * Makes, syncs and gives back the shared mapping into which the header's Place hands out
 * addresses.
 */
#include "mapped_writes.h"

#include <sys/stat.h>

#include "host_file.h"

namespace dos {

void MappedWrites::Map() {
  // Set before the attempt, so a file that cannot be mapped is not tried again.
  tried_ = true;
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    map_ = MapShared(fd_, static_cast<std::size_t>(st.st_size));
    if (map_) length_ = static_cast<std::size_t>(st.st_size);
  }
}

int MappedWrites::Sync(int fd) const {
  return SyncFile(fd, map_, length_);
}

void MappedWrites::Release() {
  if (map_) Unmap(map_, length_);
  map_ = nullptr;
  length_ = 0;
  tried_ = true;
}

}  // namespace dos
