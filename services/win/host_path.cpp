#include "host_path.h"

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

}  // namespace dos
