/*
 * Reads the DOS attribute bits that a FAT file system keeps for a file, and tells whether a
 * directory lies on such a file system.
 */
#include "host_attributes.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>

namespace dos {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr std::uint32_t kHidden = 0x02, kSystem = 0x04;

}  // namespace

bool KeepsDosAttributes(const std::string& dir) {
  struct statfs fs;
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == kMsdosMagic;
}

bool HiddenOrSystem(const std::string& host_path) {
  // Not blocking keeps a FIFO at the name from holding up the open.
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint32_t attr = 0;
  // The ioctl fails on file systems without these attributes, which counts as not hidden.
  bool hidden = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attr) == 0 && (attr & (kHidden | kSystem));
  ::close(fd);
  return hidden;
}

}  // namespace dos
