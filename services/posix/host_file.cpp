#include "host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

namespace {

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

FileTimes TimesOf(const struct stat& st) {
  return {Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

void SetModifiedTime(int fd, std::int64_t modified_ns) {
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(modified_ns / 1000000000), static_cast<long>(modified_ns % 1000000000)}};
  int ignored = ::futimens(fd, times);
  (void)ignored;
}

std::int64_t FirstHole(int fd) {
  return ::lseek(fd, 0, SEEK_HOLE);
}

int TryLockFile(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
  }
  return 0;
}

char* MapShared(int fd, std::size_t len) {
  void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return m == MAP_FAILED ? nullptr : static_cast<char*>(m);
}

void Unmap(char* map, std::size_t len) {
  ::munmap(map, len);
}

}  // namespace dos
