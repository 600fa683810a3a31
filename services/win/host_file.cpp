// Open host files on Windows. The lock is a byte-range lock far past any
// data (LockFileEx), so that two holders exclude each other while reads and
// writes, which a lock on the data itself would refuse, go on. There are no
// shared mappings here, and no telling of holes.
#include "host_file.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "win_text.h"

namespace dos {

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62: no file reaches it

}  // namespace

FileTimes TimesOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtime) * 1000000000,
          static_cast<std::int64_t>(st.st_ctime) * 1000000000};
}

void SetModifiedTime(int fd, std::int64_t modified_ns) {
  // FILETIME: 100 ns since 1601, 11644473600 s before 1970.
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(modified_ns / 100 + 116444736000000000LL);
  FILETIME ft{t.LowPart, t.HighPart};
  SetFileTime(HandleOf(fd), nullptr, nullptr, &ft);
}

std::int64_t FirstHole(int) {
  return -1;
}

int TryLockFile(int fd) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return 0;
  DWORD err = GetLastError();
  return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                : dos_win::ErrnoOf(err);
}

char* MapShared(int, std::size_t) {
  return nullptr;
}

void Unmap(char*, std::size_t) {}

}  // namespace dos
