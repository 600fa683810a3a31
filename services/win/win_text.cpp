/*
 * Carries text, paths and error codes across the border between UTF-8 byte strings and the wide
 * Win32 API. WidePath builds on Wide and adds the long-path prefix where the resolved path needs
 * it; ShortFormOf takes that prefix off again.
 */
#include "win_text.h"

#include <windows.h>

#include <cerrno>

namespace dos_win {

std::wstring Wide(std::string_view text) {
  // The API treats a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminating zero is counted, so n is
  // exactly the string's size.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Wide(path);
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  // A relative path is as long as the current directory makes it.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // This n counts the terminating zero, hence n - 1. A 10-character name in a directory of 245
  // characters resolves to 256 with the separator, so it goes on to get the prefix.
  if (n == 0 || (n - 1 < kLongPath && wide.size() < kLongPath)) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // Resolving ".." can bring a long spelling below the limit.
  if (full.size() < kLongPath) return wide;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring ShortFormOf(std::wstring_view path) {
  // Tested first, since the shorter prefix below matches these paths too: "\\?\UNC\srv\s" becomes
  // "\\srv\s".
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

int ErrnoOf(unsigned long win_error) {
  switch (win_error) {
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    // Codes not listed above all become a general I/O error.
    default:
      return EIO;
  }
}

}  // namespace dos_win
