/*
 * Writes straight to a descriptor, flushing the C++ and C streams first so that text they buffered
 * comes out ahead.
 */
#include "host_text.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace dos {

void WriteHostText(int fd, std::string_view utf8) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  while (!utf8.empty()) {
    ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace dos
