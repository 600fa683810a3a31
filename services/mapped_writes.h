// How a file channel writes short runs inside its file: through a shared
// mapping of the file, so that scattered small writes cost no system call
// each. The mapping is made when the second short run goes out, of the file
// as long as it is then; a run that lies past it, or a file that cannot be
// mapped, is written through the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"
#include "host_file.h"

namespace dos {

class MappedWrites {
 public:
  // Runs shorter than this go through the mapping.
  static constexpr std::size_t kShortRun = 4 * 1024;

  MappedWrites() = default;
  ~MappedWrites() { Release(); }
  MappedWrites(const MappedWrites&) = delete;
  MappedWrites& operator=(const MappedWrites&) = delete;

  // Lets the writes of fd, open for reading and writing, be mapped.
  void Allow(int fd) { fd_ = fd; }
  // Where a short run of n bytes at `at` is stored through the mapping, or
  // nullptr when it is to be written through the descriptor.
  char* Place(std::int64_t at, std::size_t n) {
    if (n >= kShortRun) return nullptr;
    if (!map_) {
      // A lone short run is written as any other: the mapping pays for
      // itself from the second one on. The first is asked about again when
      // it goes out (it may have grown meanwhile), which is not a second.
      if (tried_ || first_short_at_ < 0 || first_short_at_ == at) {
        if (first_short_at_ < 0) first_short_at_ = at;
        return nullptr;
      }
      Map();
    }
    if (!map_ || at < 0 || static_cast<std::uint64_t>(at) + n > length_) return nullptr;
    return map_ + at;
  }
  // Stores the n bytes of data at `at` through the mapping: false when they
  // are to be written through the descriptor.
  bool Store(std::int64_t at, const char* data, std::size_t n) {
    char* place = Place(at, n);
    return place && Put(place, data, n);
  }
  // Stores n bytes at a place Place gave: false when the file was cut short
  // under the mapping by another program. The mapping is then given back
  // (the bytes go through the descriptor) and Cut tells of it from then on.
  bool Put(char* place, const char* data, std::size_t n) {
    if (StoreMapped(place, data, n)) return true;
    cut_ = true;
    Release();
    return false;
  }
  // Whether a store found the file cut short under the mapping.
  bool Cut() const { return cut_; }
  // The place of a short run that is about to be written is fetched
  // meanwhile, so that storing it then does not wait.
  void Prefetch(std::int64_t at) const {
    if (map_ && at >= 0 && static_cast<std::uint64_t>(at) < length_)
      __builtin_prefetch(map_ + at, 1);
  }
  // Gives the mapping back; later runs go through the descriptor.
  void Release();
  // Makes what was stored, and what was written through the descriptor fd
  // of the file, last through a power cut: 0 or an errno.
  int Sync(int fd) const;

 private:
  void Map();

  int fd_ = -1;
  std::int64_t first_short_at_ = -1;  // where the first short run began
  bool tried_ = false;
  bool cut_ = false;
  char* map_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace dos
