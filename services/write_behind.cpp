#include "write_behind.h"

#include <algorithm>
#include <cstring>

namespace dos {

char* WriteBehind::Room(std::int64_t at, std::size_t n) {
  if (length_ == 0) start_ = at;
  std::size_t off = static_cast<std::size_t>(at - start_);
  std::size_t len = std::max(length_, off + n);
  if (len > capacity_) {
    // The first room holds the longest run that usually builds up (it goes
    // out once it reaches kRunSize, and the piece that gets it there is at
    // most that long): pages that are never used cost nothing, and a run that
    // grows by copying would touch each page anew.
    std::size_t cap = std::max({len, 2 * capacity_, 2 * kRunSize});
    std::unique_ptr<char[]> grown(new char[cap]);
    if (length_ != 0) std::memcpy(grown.get(), bytes_.get(), length_);
    bytes_ = std::move(grown);
    capacity_ = cap;
  }
  length_ = len;
  return bytes_.get() + off;
}

}  // namespace dos
