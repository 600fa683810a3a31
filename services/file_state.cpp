/*
 * Asks fstat and the host file calls about an open descriptor. A failed fstat is raised through
 * StatOf, except in SolidLengthOf, which answers 0 instead.
 */
#include "file_state.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "file_io.h"
#include "host_file.h"

namespace dos {

namespace {
// How long a lock held by another process is waited for.
constexpr auto kLockWait = std::chrono::seconds(2);

struct stat StatOf(int fd) {
  struct stat now;
  if (::fstat(fd, &now) != 0) RaiseErrno(errno);
  return now;
}
}  // namespace

bool RegularFile(int fd) {
  return S_ISREG(StatOf(fd).st_mode);
}

bool LockWithin(int fd) {
  auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    // The try comes before the look at the clock, so a free lock is taken at once. An error other
    // than EWOULDBLOCK also gives true.
    if (TryLockFile(fd) != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::int64_t SolidLengthOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // FirstHole gives the length itself when there is no hole; a hole at 4096 in 10000 bytes, or -1
  // for unknown, gives 0.
  return FirstHole(fd) == st.st_size ? st.st_size : 0;
}

bool ShortenedSince(int fd, std::int64_t least) {
  struct stat now = StatOf(fd);
  return S_ISREG(now.st_mode) && now.st_size < least;
}

bool ChangedSince(int fd, const struct stat& then) {
  struct stat now = StatOf(fd);
  // The times include the status change, so new permissions alone count as a change.
  return now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
         TimesOf(now) != TimesOf(then);
}

}  // namespace dos
