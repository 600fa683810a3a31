#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "dos_names.h"
#include "host_file.h"

namespace dos {

namespace {

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// What is written through in place rather than replaced: a device or a pipe.
bool WrittenInPlace(mode_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode);
}

// The extended attributes a replacement keeps, as cp -a keeps them: the
// user's own and the access ACL. The system's own (security.*, trusted.*)
// are the system's to give the new file.
bool KeptAttribute(std::string_view name) {
  return name.substr(0, 5) == "user." || name == "system.posix_acl_access";
}

// errno, with `what` noted as what could not be kept.
int Unkept(std::string& what, const std::string& name) {
  int err = errno;
  what = name;
  return err;
}

// Gives fd the kept extended attributes of the file `from` (a descriptor of
// it, or -1 and its path, not following a link): 0, or an errno with the
// attribute that could not be kept in `what`.
int CopyAttributes(int from, const std::string& path, int fd, std::string& what) {
  auto list = [&](char* buf, std::size_t size) {
    return from >= 0 ? ::flistxattr(from, buf, size) : ::llistxattr(path.c_str(), buf, size);
  };
  auto get = [&](const char* name, void* buf, std::size_t size) {
    return from >= 0 ? ::fgetxattr(from, name, buf, size)
                     : ::lgetxattr(path.c_str(), name, buf, size);
  };
  std::vector<char> names;
  for (;;) {
    ssize_t len = list(nullptr, 0);
    if (len < 0 && errno == ENOTSUP) return 0;  // none on this file system
    if (len < 0) return Unkept(what, "extended attributes");
    if (len == 0) return 0;
    names.resize(static_cast<std::size_t>(len));
    len = list(names.data(), names.size());
    if (len >= 0) {
      names.resize(static_cast<std::size_t>(len));
      break;
    }
    if (errno != ERANGE) return Unkept(what, "extended attributes");
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (!KeptAttribute(name)) continue;
    ssize_t n;
    for (;;) {
      n = get(name.c_str(), nullptr, 0);
      if (n < 0) break;
      value.resize(static_cast<std::size_t>(n));
      n = get(name.c_str(), value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0 && errno == ENODATA) continue;  // gone meanwhile
    if (n < 0 || ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0)
      return Unkept(what, name == "system.posix_acl_access" ? "ACL" : "extended attribute " + name);
  }
  return 0;
}

// A device or a pipe, or a link to one, is written through: the bytes are
// for it, and nothing is ever renamed over it. What was opened is asked
// again, in case the name changed in between. 0 and the descriptor, or an
// errno.
int OpenInPlace(const std::string& target, int& fd) {
  int opened_fd = OpenNoWait(target, O_WRONLY | O_NOCTTY);
  if (opened_fd < 0) return errno;
  struct stat opened {};
  if (::fstat(opened_fd, &opened) == 0 && WrittenInPlace(opened.st_mode)) {
    fd = opened_fd;
    return 0;
  }
  ::close(opened_fd);
  return EAGAIN;
}

// The file replaced is read through one opening of it where it may be read
// (never through a link): what it keeps comes from the file that was looked
// at (`st`, brought up to date), whatever the name comes to hold meanwhile.
// 0 and the descriptor (or -1 where it cannot be read), or an errno and
// none.
int OpenReplaced(const std::string& target, struct stat& st, int& old_fd) {
  int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      ::close(fd);
      return EAGAIN;
    }
    st = opened;
  }
  auto refuse = [fd](int err) {
    if (fd >= 0) ::close(fd);
    return err;
  };
  // Write permission as the system sees it (an immutable file counts, for
  // root as well), and the read-only mode bits as DOS sees them.
  if ((st.st_mode & 0222) == 0) return refuse(EACCES);
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != EROFS)
    return refuse(errno == EPERM ? EACCES : errno);
  old_fd = fd;
  return 0;
}

// The mkostemp template of the file written beside `target`, its last NUL
// included.
std::vector<char> TemporaryTemplate(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string templ = dir + ".~" + base + kTemporaryMark + "XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  return name;
}

// The file replaced (`st`) keeps its owner and group, as install(1) and cp
// -a keep them. Where the writer may not give it them (an ordinary user over
// another's file), the new file `fd` becomes the writer's, and set-user-ID,
// set-group-ID and sticky, given for the old owner, go from `mode`. 0 or an
// errno.
int KeepOwner(int fd, const struct stat& st, mode_t& mode) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return errno;
  bool kept = made.st_uid == st.st_uid && made.st_gid == st.st_gid;
  if (!kept && ::fchown(fd, st.st_uid, st.st_gid) == 0) kept = true;
  // The group alone where the writer is in it; the file is the writer's
  // all the same.
  if (!kept && made.st_gid != st.st_gid && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 &&
      errno != EPERM)
    return errno;
  if (!kept) mode &= 0777;
  return 0;
}

}  // namespace

WholeFile::~WholeFile() {
  Abandon();
}

int WholeFile::Begin(const std::string& target, bool executable) {
  DropDirectoryIndex();  // a directory here changes
  Abandon();
  not_kept_.clear();
  mode_t mode = NewFileMode();
  struct stat st {};
  bool replaces_file = false;
  int old_fd = -1;  // the file replaced, where it could be opened to read
  auto close_old = [&old_fd](int err) {
    if (old_fd >= 0) ::close(old_fd);
    old_fd = -1;
    return err;
  };
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    struct stat led {};
    if (WrittenInPlace(st.st_mode) ||
        (S_ISLNK(st.st_mode) && ::stat(target.c_str(), &led) == 0 && WrittenInPlace(led.st_mode))) {
      int fd = -1;
      if (int err = OpenInPlace(target, fd)) return err;
      fd_ = fd;
      target_ = target;
      in_place_ = true;
      return 0;
    }
    if (S_ISREG(st.st_mode)) {
      if (int err = OpenReplaced(target, st, old_fd)) return err;
      mode = st.st_mode & 07777;
      replaces_file = true;
    }
    // Anything else at the name (a link to a file, dangling or not) is
    // replaced.
  } else if (errno != ENOENT) {
    return errno;
  }
  if (executable) mode |= (mode & 0444) >> 2;  // execute wherever it may be read

  // The leading dot keeps the half-written file out of sight of DOS names;
  // mkstemp creates it with O_EXCL, which fails on any existing name, a link
  // included.
  std::vector<char> name = TemporaryTemplate(target);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return close_old(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(name.data());
    return close_old(err);
  };
  if (replaces_file) {
    if (int err = KeepOwner(fd, st, mode)) return fail(err);
  }
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (replaces_file) {
    if (int err = CopyAttributes(old_fd, target, fd, not_kept_)) return fail(err);
  }
  close_old(0);
  fd_ = fd;
  temp_ = name.data();
  target_ = target;
  return 0;
}

int WholeFile::Commit() {
  DropDirectoryIndex();
  if (fd_ < 0) return EBADF;
  int fd = fd_;
  fd_ = -1;
  if (in_place_) {
    in_place_ = false;
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }
  int err = 0;
  if (::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  // Nothing is renamed over anything but a file or a link: a device or a
  // pipe put at the name since Begin stays.
  struct stat there {};
  if (err == 0 && ::lstat(target_.c_str(), &there) == 0 && !S_ISREG(there.st_mode) &&
      !S_ISLNK(there.st_mode))
    err = EEXIST;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp_.c_str());
  if (err == 0) {
    // The rename itself lasts through a power cut once the directory is
    // synced; a sync that fails (EIO) is a failure of the write, though the
    // new file is at the name. A file system that cannot sync a directory
    // (EINVAL) keeps what it keeps.
    std::size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      if (::fsync(dfd) != 0 && errno != EINVAL) err = errno;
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
  in_place_ = false;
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
