// The Windows side of running DOS programs in DOSBox (dosbox.exe). The
// drives are mounted at their own directories: Windows makes directory links
// only for administrators and in developer mode. Each tool gets a DOSBox of
// its own: the keeper that holds one DOSBox for a whole run is a forked
// process on POSIX, which Windows does not have.
#include "dosbox_parts.h"

namespace dosshell::dosbox {

bool HaveDisplay() {
  return true;  // the desktop
}

std::string WindowVideoDriver() {
  return "";
}

const char* NullDevice() {
  return "NUL";
}

std::optional<fs::path> DriveDirectory(const fs::path&, const fs::path& target) {
  return target;
}

std::optional<DosEnd> RunInSession(const std::string&, const FoundProgram&, std::string_view,
                                   const fs::path&, const fs::path&, bool) {
  return std::nullopt;
}

}  // namespace dosshell::dosbox
