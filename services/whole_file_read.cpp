// Reading a whole file is the same on every system; writing one is not
// (posix/whole_file.cpp, win/whole_file.cpp).
#include <cerrno>
#include <fstream>
#include <iterator>

#include "host_path.h"
#include "whole_file.h"

namespace dos {

WholeRead ReadWholeFile(const std::string& path) {
  WholeRead read;
  errno = 0;
  std::ifstream in(HostPath(path), std::ios::binary);
  if (!in) {
    read.error = errno != 0 ? errno : ENOENT;
    return read;
  }
  read.opened = true;
  read.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) read.error = errno != 0 ? errno : EIO;
  return read;
}

}  // namespace dos
