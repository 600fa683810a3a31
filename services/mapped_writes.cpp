#include "mapped_writes.h"

#include <sys/stat.h>

#include "file_io.h"
#include "host_file.h"

namespace dos {

bool MappedWrites::Store(std::int64_t at, const char* data, std::size_t n) {
  if (n >= kShortRun) return false;
  if (!tried_) {
    tried_ = true;
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      map_ = MapShared(fd_, static_cast<std::size_t>(st.st_size));
      if (map_) length_ = static_cast<std::size_t>(st.st_size);
    }
  }
  if (!map_ || at < 0 || static_cast<std::uint64_t>(at) + n > length_) return false;
  CopyShort(map_ + at, data, n);
  return true;
}

void MappedWrites::Release() {
  if (map_) Unmap(map_, length_);
  map_ = nullptr;
  length_ = 0;
  tried_ = true;
}

}  // namespace dos
