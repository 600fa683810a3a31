/*
 * Carries offset-based reads and writes through partial transfers and interrupted calls until
 * done, turning any other failure into a run-time error that does not return.
 */
#include "file_io.h"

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
      // A descriptor not open for reading fails with EBADF, so it is raised as denied access;
      // WriteFully does likewise for writing.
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

}  // namespace dos
