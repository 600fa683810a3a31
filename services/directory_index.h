// The index of a directory behind the name look-ups of dos_names: each
// directory read once and kept, indexed by DOS name and by host name, until
// it is dropped, found changed, or told of a change made here (dos_names.h).
// The names lie in one block (HostNames) and a DOS name is a fixed key of 12
// bytes, so that a directory of a million names takes a few times their own
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_file.h"

namespace dos {

// A directory read once: its entries sorted by host name, and where each DOS
// name and each host name (a..z as capitals) stands among them. The names
// lie in one block (HostNames); a DOS name is a fixed key of 12 bytes, so
// that a directory of a million names takes a few times their own bytes.
// A name with the place of its entry in `sorted`; kept sorted by both.
using NamedEntry = std::pair<std::string, std::size_t>;

// A DOS name as a fixed key: its 12 bytes (zero bytes after the name) as
// two numbers that compare as the bytes do, so that sorting a million of
// them compares numbers, not strings.
struct DosKey {
  std::uint64_t high;  // bytes 0-7, the first in the highest bits
  std::uint32_t low;   // bytes 8-11
  std::uint32_t place;
  friend bool operator<(const DosKey& a, const DosKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.place < b.place;
  }
  friend bool operator==(const DosKey& a, const DosKey& b) = default;
  bool SameName(const DosKey& other) const { return high == other.high && low == other.low; }
};

struct DirectoryIndex {
  DirectoryStamp stamp;
  HostNames names;                    // every name listed or added since
  std::vector<std::uint32_t> sorted;  // where the entries' names begin, by host name
  std::vector<DosKey> by_dos_name;
  std::vector<NamedEntry> by_host_name;  // made when first asked
  bool host_names_made = false;

  std::string_view Entry(std::size_t place) const { return names.At(sorted[place]); }
};

// The index of host_dir, read afresh when the directory is not the one
// indexed or its time of change moved. One that cannot be kept (a directory
// that cannot be read whole) lasts until the next call.
DirectoryIndex& IndexOf(const std::string& host_dir);

// The places of the entries of a host name (a..z in any case) and of a DOS
// name, in directory order.
std::vector<std::size_t> ByHostName(DirectoryIndex& index, std::string_view name);
std::vector<std::size_t> ByDosName(const DirectoryIndex& index, std::string_view name);

}  // namespace dos
