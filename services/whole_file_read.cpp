// Reading a whole file is the same on every system; writing one is not
// (posix/whole_file.cpp, win/whole_file.cpp). Read through the host file
// calls rather than a C++ stream, which would bring the stream library and
// its locales into every program's start-up.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host_file.h"
#include "whole_file.h"

namespace dos {

WholeRead ReadWholeFile(const std::string& path) {
  WholeRead read;
  int fd = OpenToRead(path);
  if (fd < 0) {
    read.error = errno != 0 ? errno : ENOENT;
    return read;
  }
  read = ReadWholeOpenFile(fd);
  ::close(fd);
  return read;
}

WholeRead ReadWholeOpenFile(int fd) {
  WholeRead read;
  read.opened = true;
  constexpr std::size_t kChunk = 64 * 1024;
  std::int64_t at = 0;
  for (;;) {
    read.bytes.resize(static_cast<std::size_t>(at) + kChunk);
    std::int64_t n = ReadAtOffset(fd, read.bytes.data() + at, kChunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) read.error = errno != 0 ? errno : EIO;
      break;
    }
    at += n;
  }
  read.bytes.resize(static_cast<std::size_t>(at));
  return read;
}

}  // namespace dos
