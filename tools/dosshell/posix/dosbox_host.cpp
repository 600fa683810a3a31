// The POSIX side of running DOS programs in DOSBox: the drives are links in
// the private directory (so that no name in the configuration needs more than
// plain quotes), pointed anew for each command of a session's DOSBox.
#include <filesystem>

#include "dosbox_parts.h"

namespace dosshell::dosbox {

bool HaveDisplay() {
  return !Setting("DISPLAY").empty() || !Setting("WAYLAND_DISPLAY").empty();
}

std::string WindowVideoDriver() {
  return Setting("DISPLAY").empty() ? "wayland" : "x11";
}

const char* NullDevice() {
  return "/dev/null";
}

std::optional<fs::path> DriveDirectory(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  if (ec) return std::nullopt;
  return link;
}

bool RepointDrive(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

}  // namespace dosshell::dosbox
