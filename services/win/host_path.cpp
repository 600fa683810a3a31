#include "host_path.h"

#include "win_text.h"

namespace dos {

std::filesystem::path HostPath(const std::string& text) {
  return dos_win::Wide(text);
}

std::string HostPathText(const std::filesystem::path& path) {
  return dos_win::Narrow(path.wstring());
}

}  // namespace dos
