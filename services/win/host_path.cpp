#include "host_path.h"

#include <windows.h>

#include "win_text.h"

namespace dos {

// Past the old limit of 260 characters, std::filesystem's calls get the
// "\\?\" form too; the programs' strings never show it.
std::filesystem::path HostPath(const std::string& text) {
  return dos_win::WidePath(text);
}

std::string HostPathText(const std::filesystem::path& path) {
  return dos_win::Narrow(dos_win::ShortFormOf(path.wstring()));
}

std::optional<std::string> DriveRoot(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  UINT type = GetDriveTypeW(root);
  if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) return std::nullopt;
  return std::string(1, letter) + ":/";
}

}  // namespace dos
