// The POSIX calls of posix_compat.h on the Win32 API, over the C library's
// file descriptors.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win_text.h"

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int FailWith(int err) {
  errno = err;
  return -1;
}

}  // namespace

extern "C" {

int fcntl(int, int, ...) {
  return 0;  // no descriptor flags to keep or change
}

int fchmod(int, int) {
  return 0;  // the read-only attribute is the only mode, and it stays as it is
}

int fsync(int fd) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  if (FlushFileBuffers(h)) return 0;
  // Consoles and pipes keep nothing to flush.
  DWORD err = GetLastError();
  return err == ERROR_INVALID_HANDLE || err == ERROR_INVALID_FUNCTION
             ? 0
             : FailWith(dos_win::ErrnoOf(err));
}

int64_t pread(int fd, void* buf, size_t count, int64_t offset) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (ReadFile(h, buf, want, &got, &at)) return got;
  DWORD err = GetLastError();
  if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
  return FailWith(dos_win::ErrnoOf(err));
}

int64_t pwrite(int fd, const void* buf, size_t count, int64_t offset) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD put = 0;
  DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (WriteFile(h, buf, want, &put, &at)) return put;
  return FailWith(dos_win::ErrnoOf(GetLastError()));
}

int posix_fallocate(int fd, int64_t offset, int64_t len) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return dos_win::ErrnoOf(GetLastError());
  int64_t end = offset + len;
  if (end <= size.QuadPart) return 0;  // bytes inside a file that is not sparse have their clusters
  // A larger end of file has NTFS allocate the clusters up to it at once.
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = end;
  if (SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) return 0;
  return dos_win::ErrnoOf(GetLastError());
}

int renameat2(int, const char* from, int, const char* to, unsigned flags) {
  DWORD how = MOVEFILE_WRITE_THROUGH;
  if (!(flags & RENAME_NOREPLACE)) how |= MOVEFILE_REPLACE_EXISTING;
  if (MoveFileExW(dos_win::Wide(from).c_str(), dos_win::Wide(to).c_str(), how)) return 0;
  return FailWith(dos_win::ErrnoOf(GetLastError()));
}

int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : FailWith(EINVAL);
}

int link(const char* from, const char* to) {
  if (CreateHardLinkW(dos_win::Wide(to).c_str(), dos_win::Wide(from).c_str(), nullptr)) return 0;
  return FailWith(dos_win::ErrnoOf(GetLastError()));
}

// rename() of the C library refuses to replace an existing file; every caller
// here means the POSIX rename, which replaces it in one step. The link step
// sends the calls here (-Wl,--wrap=rename).
int __wrap_rename(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

}  // extern "C"
