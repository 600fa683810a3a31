// rename() of the C library refuses to replace an existing file; a caller
// here means the POSIX rename, which replaces it in one step. The link step
// sends the calls here (-Wl,--wrap=rename).
#include <windows.h>

#include <cerrno>

#include "win_text.h"

extern "C" int __wrap_rename(const char* from, const char* to) {
  if (MoveFileExW(dos_win::WidePath(from).c_str(), dos_win::WidePath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  errno = dos_win::ErrnoOf(GetLastError());
  return -1;
}
