/*
 * Copies a file by the cheapest means that works: a clone sharing the source's blocks, then
 * copy_file_range, then a 1 MiB buffer. The bytes go to a WholeFile, committed only when all are
 * written and abandoned on an error; results are 0 or an errno value.
 */
#include "file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "whole_file.h"

namespace dos {

namespace {

// The bytes from `at` on, by the kernel where it can, else through a buffer.
int CopyBytes(int from, int to, off_t at) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    // The kernel cannot copy between these two files. Both `at` and the position of `to` have
    // moved past what it did copy, so the buffer loop carries on from there.
    break;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
    at += n;
  }
}

}  // namespace

int CopyWholeFile(const std::string& from, const std::string& to) {
  int src = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (src < 0) return errno;
  WholeFile out;
  int err = out.Begin(to);
  if (err == 0 && ::ioctl(out.fd(), FICLONE, src) != 0) err = CopyBytes(src, out.fd(), 0);
  ::close(src);
  if (err != 0) {
    out.Abandon();
    return err;
  }
  return out.Commit();
}

}  // namespace dos
