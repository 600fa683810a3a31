/*
 * Finds the user's temporary directory and makes new directories in it under generated names.
 * Creating a directory is also the test that its name is free, so a returned path was made by that
 * very call; an empty string means none was made.
 */
#include "temporary_directory.h"

#include <windows.h>

#include <cstdint>

#include "win_text.h"

namespace dos {

std::string TemporaryDirectory() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // On success n leaves out the terminating zero; a buffer too small gives the size needed
  // instead.
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return dos_win::Narrow(dir);
}

// The user's temporary directory is the user's alone; the new directory
// takes its permissions.
std::string MakePrivateDirectory(const std::string& name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t seed = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20);
  const std::string base = TemporaryDirectory() + "\\" + name + ".";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint64_t x = seed + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
    std::string path = base;
    for (int i = 0; i < 6; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // The low bits of this generator repeat after short periods, so higher ones pick the
      // character.
      path += kChars[(x >> 33) % (sizeof kChars - 1)];
    }
    if (CreateDirectoryW(dos_win::WidePath(path).c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

}  // namespace dos
