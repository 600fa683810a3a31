// The Windows side of running DOS programs in DOSBox (dosbox.exe). The
// drives are mounted at their own directories: Windows makes directory links
// only for administrators and in developer mode. Where POSIX has a link, a
// note of the directory stands, so that a session's DOSBox is kept for the
// next command only when its drives are where that command needs them.
#include "dosbox_parts.h"
#include "host_path.h"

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

std::optional<fs::path> DriveDirectory(const fs::path& link, const fs::path& target) {
  if (!WriteFile(link, dos::HostPathText(target))) return std::nullopt;
  return target;
}

bool RepointDrive(const fs::path& link, const fs::path& target) {
  return ReadFile(link) == dos::HostPathText(target);
}

}  // namespace dosshell::dosbox
