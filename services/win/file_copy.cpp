// Windows has no clone of a file for every file system: CopyFileEx copies
// it (sharing blocks on ReFS where it can) to a temporary beside the target,
// which is flushed and renamed over it.
#include "file_copy.h"

#include <windows.h>

#include "whole_file.h"
#include "win_text.h"

namespace dos {

int CopyWholeFile(const std::string& from, const std::string& to) {
  std::size_t slash = to.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : to.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? to : to.substr(slash + 1);
  const std::wstring temp = dos_win::WidePath(dir + ".~" + base + kTemporaryMark + "COPY00");
  DeleteFileW(temp.c_str());
  if (!CopyFileExW(dos_win::WidePath(from).c_str(), temp.c_str(), nullptr, nullptr, nullptr,
                   COPY_FILE_FAIL_IF_EXISTS))
    return dos_win::ErrnoOf(GetLastError());
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  int err = 0;
  if (h == INVALID_HANDLE_VALUE) {
    err = dos_win::ErrnoOf(GetLastError());
  } else {
    if (!FlushFileBuffers(h)) err = dos_win::ErrnoOf(GetLastError());
    CloseHandle(h);
  }
  if (err == 0 && !MoveFileExW(temp.c_str(), dos_win::WidePath(to).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = dos_win::ErrnoOf(GetLastError());
  if (err != 0) DeleteFileW(temp.c_str());
  return err;
}

}  // namespace dos
