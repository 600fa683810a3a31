#include "temporary_directory.h"

#include <windows.h>

#include "win_text.h"

namespace dos {

std::string TemporaryDirectory() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return dos_win::Narrow(dir);
}

}  // namespace dos
