#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "dos_names.h"

namespace dos {

namespace {

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

WholeFile::~WholeFile() {
  Abandon();
}

int WholeFile::Begin(const std::string& target, bool executable) {
  DropDirectoryIndex();  // a directory here changes
  Abandon();
  mode_t mode = NewFileMode();
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) {
      // Write permission as the system sees it (an immutable file counts,
      // for root as well), and the read-only mode bits as DOS sees them.
      if ((st.st_mode & 0222) == 0) return EACCES;
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != EROFS)
        return errno == EPERM ? EACCES : errno;
      mode = st.st_mode & 07777;
    }
    // Anything else at the name (a link, dangling or not) is replaced.
  } else if (errno != ENOENT) {
    return errno;
  }
  if (executable) mode |= (mode & 0444) >> 2;  // execute wherever it may be read

  // The leading dot keeps the half-written file out of sight of DOS names;
  // mkstemp creates it with O_EXCL, which fails on any existing name, a link
  // included.
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string templ = dir + ".~" + base + kTemporaryMark + "XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // Set-user-ID, set-group-ID and sticky stay only with the owner and group
  // they were given for, as install(1) and cp keep them: the new file is made
  // the old one's, and where that is not allowed it gets the plain bits only.
  if ((mode & 07000) != 0) {
    struct stat made {};
    bool same_owner =
        ::fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
    if (!same_owner && ::fchown(fd, st.st_uid, st.st_gid) != 0) mode &= 0777;
  }
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(name.data());
    return err;
  }
  fd_ = fd;
  temp_ = name.data();
  target_ = target;
  return 0;
}

int WholeFile::Commit() {
  DropDirectoryIndex();
  if (fd_ < 0) return EBADF;
  int err = 0;
  if (::fsync(fd_) != 0) err = errno;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp_.c_str());
  if (err == 0) {
    // The rename itself lasts through a power cut once the directory is synced.
    std::size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  temp_.clear();
  return err;
}

void WholeFile::Abandon() noexcept {
  DropDirectoryIndex();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

AppendingFile::~AppendingFile() {
  Close();
}

int AppendingFile::Open(const std::string& path) {
  Close();
  // Not blocking keeps a FIFO put at the name from holding the open up.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int AppendingFile::Add(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int AppendingFile::Sync() {
  if (fd_ < 0) return EBADF;
  // The length the additions gave the file is synced with them.
  return ::fdatasync(fd_) == 0 ? 0 : errno;
}

void AppendingFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int WriteWholeFile(const std::string& target, std::string_view bytes, bool executable) {
  WholeFile file;
  if (int err = file.Begin(target, executable)) return err;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return file.Commit();
}

}  // namespace dos
