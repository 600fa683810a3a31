/*
 * Each call carries its offset along and repeats until the whole count has moved: a short transfer
 * advances pointer, offset and count, EINTR starts the same call again, and other failures leave
 * through RaiseErrno, which does not return.
 */
#include "file_io.h"

#include <algorithm>
#include <cerrno>

#include "host_file.h"
#include "run_errors.h"

namespace dos {

void RaiseErrno(int err) {
  RunTimeError(ErrorFromErrno(err));
}

std::size_t ReadFully(int fd, char* p, std::size_t n, std::int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    std::int64_t r = ReadAtOffset(fd, p + got, n - got, at + static_cast<std::int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      // EBADF, which a descriptor not open for reading gives, is raised as EACCES, a refused
      // access.
      RaiseErrno(errno == EBADF ? EACCES : errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void WriteFully(int fd, const char* p, std::size_t n, std::int64_t at) {
  while (n > 0) {
    std::int64_t w = WriteAtOffset(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno == EBADF ? EACCES : errno);
    }
    if (w == 0) RaiseErrno(ENOSPC);
    p += w;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
}

void WritePiecesFully(int fd, WritePiece* pieces, std::size_t count, std::int64_t at) {
  while (count > 0) {
    int batch = static_cast<int>(std::min<std::size_t>(count, kMaxWritePieces));
    std::int64_t w = WritePiecesAtOffset(fd, pieces, batch, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno == EBADF ? EACCES : errno);
    }
    if (w == 0) RaiseErrno(ENOSPC);
    at += w;
    // Past the pieces written whole, into the one written in part.
    auto left = static_cast<std::size_t>(w);
    // With pieces of 10 and 20 bytes and 15 written, the first is passed and the second goes on
    // from its byte 5 with 15 left. The caller's array is changed by this.
    while (count > 0 && left >= pieces->length) {
      left -= pieces->length;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->data += left;
      pieces->length -= left;
    }
  }
}

}  // namespace dos
