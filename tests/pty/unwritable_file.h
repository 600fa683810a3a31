// A file that cannot be written while the object lives, for tests of what
// the programs do then.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace ptytest {

// Makes a file impossible to write while it lives, for root as well: the
// immutable attribute where the file system and the privileges allow it, else
// (for an ordinary user) no write permission. Ok() tells whether it worked.
class Unwritable {
 public:
  explicit Unwritable(std::filesystem::path path) : path_(std::move(path)) {
    immutable_ = SetImmutable(true);
    if (!immutable_ && ::geteuid() != 0) ::chmod(path_.c_str(), 0444);
  }
  ~Unwritable() {
    if (immutable_) SetImmutable(false);
    ::chmod(path_.c_str(), 0644);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  bool Ok() const {
    int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }

 private:
  bool SetImmutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  std::filesystem::path path_;
  bool immutable_ = false;
};

}  // namespace ptytest
