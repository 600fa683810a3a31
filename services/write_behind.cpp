#include "write_behind.h"

#include <algorithm>
#include <cstring>

namespace dos {

void WriteBehind::Grow(std::size_t len) {
  // The first room holds the longest run that usually builds up (it goes out
  // once it reaches kRunSize, and the piece that gets it there is at most
  // that long): pages that are never used cost nothing, and a run that grows
  // by copying would touch each page anew.
  std::size_t cap = std::max({len, 2 * capacity_, 2 * kRunSize});
  std::unique_ptr<char[]> grown(new char[cap]);
  if (length_ != 0) std::memcpy(grown.get(), bytes_.get(), length_);
  bytes_ = std::move(grown);
  capacity_ = cap;
}

}  // namespace dos
