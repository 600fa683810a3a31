// The hold is flock() on the directory itself: the kernel lets go when the
// descriptor closes, at the latest when the process ends.
#include "directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

int TryLockDirectory(const char* path, DirectoryLock& lock) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    ::close(fd);
    return err;
  }
  lock = fd;
  return 0;
}

void UnlockDirectory(DirectoryLock lock) {
  if (lock >= 0) ::close(static_cast<int>(lock));
}

}  // namespace dos
