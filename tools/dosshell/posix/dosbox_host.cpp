// The POSIX side of running DOS programs in DOSBox: the drives are links in
// the private directory (so that no name in the configuration needs more than
// plain quotes), pointed anew for each command of a session's DOSBox, each at
// the directory this process holds open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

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

namespace {

// What a drive's link leads to: the directory itself, as this process opened
// it, through its descriptor's name in /proc (this process lives as long as
// the command that uses the drive). A rename of the directory, or another
// directory or a link put at its path while the program runs, then changes
// nothing of what the drive is. Where /proc cannot name it, the path.
fs::path DriveTarget(const fs::path& target) {
  static std::map<std::string, int> opened;  // each directory opened once
  const std::string text = target.string();
  auto it = opened.find(text);
  if (it == opened.end()) {
    int fd = ::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return target;
    it = opened.emplace(text, fd).first;
  }
  fs::path named = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(it->second);
  struct stat by_name {
  }, by_fd{};
  if (::stat(named.c_str(), &by_name) != 0 || ::fstat(it->second, &by_fd) != 0 ||
      by_name.st_dev != by_fd.st_dev || by_name.st_ino != by_fd.st_ino)
    return target;
  return named;
}

}  // namespace

std::optional<fs::path> DriveDirectory(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::create_directory_symlink(DriveTarget(target), link, ec);
  if (ec) return std::nullopt;
  return link;
}

bool RepointDrive(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(DriveTarget(target), link, ec);
  return !ec;
}

}  // namespace dosshell::dosbox
