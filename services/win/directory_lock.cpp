// On Windows the hold is a named mutex whose name is the directory's identity
// (volume serial number and file index), so that every path to it (another
// drive letter, a junction, other letter case) names the same hold; the
// system abandons a mutex whose owner ends, however it ends. (LockFileEx locks
// byte ranges of a file's data, and a directory has no data to lock.)
#include "directory_lock.h"

#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "win_text.h"

namespace dos {

int TryLockDirectory(const char* path, DirectoryLock& lock) {
  HANDLE dir = CreateFileW(dos_win::WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return dos_win::ErrnoOf(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(dir, &info) != 0;
  DWORD err = GetLastError();
  CloseHandle(dir);
  if (!known) return dos_win::ErrnoOf(err);

  wchar_t name[80];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\voskar-directory-%08lx-%08lx%08lx",
                info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);  // not inherited by commands
  // A mutex of another user's run may not be opened: it is held or looked at.
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? EWOULDBLOCK : EAGAIN;
  DWORD got = WaitForSingleObject(mutex, 0);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return EWOULDBLOCK;
  }
  lock = reinterpret_cast<DirectoryLock>(mutex);
  return 0;
}

void UnlockDirectory(DirectoryLock lock) {
  if (lock == kNoDirectoryLock) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(lock);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace dos
