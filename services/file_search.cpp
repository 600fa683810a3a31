#include "file_search.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>

#include "dos_names.h"

namespace dos {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr std::uint32_t kHidden = 0x02, kSystem = 0x04;

bool HiddenOrSystem(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint32_t attr = 0;
  bool hidden = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attr) == 0 && (attr & (kHidden | kSystem));
  ::close(fd);
  return hidden;
}

}  // namespace

bool IsNormalFile(const std::string& host_path) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct statfs fs;
  std::size_t slash = host_path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : host_path.substr(0, slash);
  bool fat = ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == kMsdosMagic;
  return !(fat && HiddenOrSystem(host_path));
}

std::string FindFirstName(std::string_view spec) {
  DosPath path = ParseDosPath(spec, true);
  auto dir = ResolveDirectory(path);
  if (!dir) return {};
  struct statfs fs;
  bool fat = ::statfs(dir->c_str(), &fs) == 0 && fs.f_type == kMsdosMagic;
  std::string prefix = *dir == "/" ? "/" : *dir + "/";
  for (const std::string& entry : ListDirectory(*dir)) {
    auto form = DosFormOf(entry);
    if (!form || !DosWildcardMatch(path.name, *form)) continue;
    struct stat st;
    std::string host = prefix + entry;
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (fat && HiddenOrSystem(host)) continue;
    return *form;
  }
  return {};
}

}  // namespace dos
