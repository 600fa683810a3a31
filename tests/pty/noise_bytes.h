// Pseudo-random bytes for test files, so that a byte changed or written in
// the wrong place shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ptytest {

inline std::string NoiseBytes(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace ptytest
