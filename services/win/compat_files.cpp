// statvfs, statfs, ioctl and mkdtemp of services/win/compat on the Win32 API.
#include <io.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "win_text.h"

extern "C" {

int statvfs(const char* path, struct statvfs* out) {
  ULARGE_INTEGER avail, total, free_bytes;
  if (!GetDiskFreeSpaceExW(dos_win::Wide(path).c_str(), &avail, &total, &free_bytes)) {
    errno = dos_win::ErrnoOf(GetLastError());
    return -1;
  }
  // Blocks of one byte make the three counts below plain byte counts, so a caller that multiplies
  // by f_frsize still gets bytes.
  out->f_bsize = out->f_frsize = 1;
  out->f_blocks = total.QuadPart;
  out->f_bfree = free_bytes.QuadPart;
  out->f_bavail = avail.QuadPart;
  return 0;
}

// The path is ignored, so this succeeds even for one that does not exist.
int statfs(const char*, struct statfs* out) {
  out->f_type = 0x4d44;
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  // Checked before va_arg, since only this request tells the type of the third argument.
  if (request != FAT_IOCTL_GET_ATTRIBUTES) {
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, request);
  auto* attr = va_arg(args, std::uint32_t*);
  va_end(args);
  BY_HANDLE_FILE_INFORMATION info;
  // The handle still belongs to fd, so it is not closed here.
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    errno = dos_win::ErrnoOf(GetLastError());
    return -1;
  }
  *attr = info.dwFileAttributes & 0xff;
  return 0;
}

// The XXXXXX at the end of the template become letters and digits of a
// directory that did not exist.
char* mkdtemp(char* templ) {
  std::size_t n = std::strlen(templ);
  // The length test comes first: a shorter template would put templ + n - 6 before its start.
  if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t seed = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint64_t x = seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = n - 6; i < n; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // sizeof counts the closing NUL: 37 - 1 leaves 36 characters, indexes 0 to 35.
      templ[i] = kChars[(x >> 33) % (sizeof kChars - 1)];
    }
    if (CreateDirectoryW(dos_win::Wide(templ).c_str(), nullptr)) return templ;
    // Only a taken name is worth another try; after a failure templ holds the last name tried.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = dos_win::ErrnoOf(GetLastError());
  return nullptr;
}

}  // extern "C"
