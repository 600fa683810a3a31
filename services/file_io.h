// How the file channels move bytes: reads and writes at an offset carried
// through to the end, their failures raised as run-time errors, and the copy
// of a few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_file.h"

namespace dos {

// Raises the run-time error of a failed call's errno.
[[noreturn]] void RaiseErrno(int err);

// Reads n bytes at `at` into p, going on after a short read; returns how many
// there were (fewer only at the end of the file).
std::size_t ReadFully(int fd, char* p, std::size_t n, std::int64_t at);
// Writes all n bytes at `at`; a write that makes no progress is a full disk.
void WriteFully(int fd, const char* p, std::size_t n, std::int64_t at);
// Writes the pieces one after another from `at` on, all of them, with as few
// calls as the system allows (pwritev).
void WritePiecesFully(int fd, WritePiece* pieces, std::size_t count, std::int64_t at);

// Copies a few bytes by hand and more through memcpy. A table of one-byte
// records makes several copies of a byte or two for each record, and there the
// library call costs more than everything else a record takes.
inline void CopyShort(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace dos
