#include "host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>

#include "dos_names.h"

namespace dos {

int OpenNoWait(const std::string& path, int flags, int mode) {
  // O_NONBLOCK serves only the open itself, so that a FIFO without a partner cannot hold it up;
  // the F_SETFL below takes it off again.
  if (flags & O_CREAT) DropDirectoryIndex();
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  // Of the flags F_SETFL sets, only O_APPEND is ever asked for here.
  if (fd >= 0) ::fcntl(fd, F_SETFL, flags & O_APPEND);
  return fd;
}

int OpenToRead(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int OpenNotFollowing(const std::string& path, int flags) {
  return OpenNoWait(path, flags | O_NOFOLLOW);
}

bool OpenFileLinked(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink > 1;
}

std::int64_t ReadAtOffset(int fd, void* buf, std::size_t n, std::int64_t at) {
  return ::pread(fd, buf, n, at);
}

std::int64_t WriteAtOffset(int fd, const void* buf, std::size_t n, std::int64_t at) {
  return ::pwrite(fd, buf, n, at);
}

std::int64_t WritePiecesAtOffset(int fd, const WritePiece* pieces, int count, std::int64_t at) {
  iovec iov[kMaxWritePieces];
  count = std::min(count, kMaxWritePieces);
  for (int i = 0; i < count; ++i) iov[i] = {const_cast<char*>(pieces[i].data), pieces[i].length};
  return ::pwritev(fd, iov, count, at);
}

int ReserveRoom(int fd, std::int64_t at, std::int64_t len) {
  int err;
  do {
    err = ::posix_fallocate(fd, at, len);
  } while (err == EINTR);
  // posix_fallocate returns its error instead of setting errno. Both ways of saying "not
  // supported" become one value for the caller.
  return err == ENOSYS ? EOPNOTSUPP : err;
}

bool DeviceAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 &&
         (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a second link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int SyncFile(int fd, char* map, std::size_t len) {
  if (map && ::msync(map, len, MS_SYNC) != 0) return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int SyncDirectory(const std::string& host_dir) {
  int fd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // A file system that cannot sync a directory (EINVAL) keeps what it keeps,
  // as the whole-file writer takes it; any other failure is one.
  int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

bool OwnFileAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

int SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

namespace {

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

FileTimes TimesOf(const struct stat& st) {
  return {Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

void SetModifiedTime(int fd, std::int64_t modified_ns) {
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(modified_ns / 1000000000), static_cast<long>(modified_ns % 1000000000)}};
  int ignored = ::futimens(fd, times);
  (void)ignored;
}

std::int64_t FirstHole(int fd) {
  // A file without holes gives its size, as its end counts as a hole; an empty file gives -1. The
  // descriptor's offset moves.
  return ::lseek(fd, 0, SEEK_HOLE);
}

int TryLockFile(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
  }
  return 0;
}

int InPlaceRefusal(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  // Root may open a file that has no write bits, so the mode is looked at before the open is
  // tried.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == EPERM || errno == EROFS ? EACCES : errno == ETXTBSY ? EBUSY : errno;
  // The lock is only a probe: closing the descriptor lets it go again.
  int err = TryLockFile(fd);
  ::close(fd);
  if (err == EWOULDBLOCK) return EBUSY;
  return 0;  // a file system without locks: nothing says it is held
}

bool LinkedEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  // Directories commonly have a link count above 1, so the count matters for regular files only.
  return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

namespace {
void GuardBusErrors();
}

char* MapShared(int fd, std::size_t len) {
  // Every store through the mapping is guarded (StoreMapped).
  GuardBusErrors();
  void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return m == MAP_FAILED ? nullptr : static_cast<char*>(m);
}

void Unmap(char* map, std::size_t len) {
  ::munmap(map, len);
}

namespace {

// The store under way through a mapping: where it may fault, and where to go
// back to when it does.
thread_local sigjmp_buf* t_store_return = nullptr;
thread_local char* t_store_begin = nullptr;
thread_local char* t_store_end = nullptr;
struct sigaction g_earlier_bus {};  // the handler found before ours

void OnBusError(int sig, siginfo_t* info, void* context) {
  char* at = static_cast<char*>(info->si_addr);
  if (t_store_return && at >= t_store_begin && at < t_store_end) siglongjmp(*t_store_return, 1);
  // Not a store of ours: the handler found before ours takes the fault.
  if (g_earlier_bus.sa_flags & SA_SIGINFO) {
    g_earlier_bus.sa_sigaction(sig, info, context);
    return;
  }
  if (g_earlier_bus.sa_handler != SIG_DFL && g_earlier_bus.sa_handler != SIG_IGN) {
    g_earlier_bus.sa_handler(sig);
    return;
  }
  // Put back the default, so that the fault, met again on return, ends the
  // program as it would have.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &dfl, nullptr);
}

// Puts our handler in place unless it is there; one installed since (the
// terminal's, which restores the screen) is kept as the earlier one.
void GuardBusErrors() {
  struct sigaction now;
  if (sigaction(SIGBUS, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnBusError) return;
  struct sigaction ours;
  std::memset(&ours, 0, sizeof ours);
  ours.sa_sigaction = OnBusError;
  ours.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGBUS, &ours, &g_earlier_bus);
}

}  // namespace

bool StoreMapped(char* to, const char* from, std::size_t n) {
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) {
    t_store_return = nullptr;
    // The handler ran with SIGBUS blocked and did not return through the
    // kernel: unblock it, or the next fault would end the program.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    sigprocmask(SIG_UNBLOCK, &bus, nullptr);
    GuardBusErrors();
    return false;
  }
  t_store_begin = to;
  t_store_end = to + n;
  t_store_return = &back;
  // The handler must see the guard set before the first byte and cleared
  // after the last; a compiler would otherwise drop the first setting.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_store_return = nullptr;
  return true;
}

bool ListHostDirectory(const std::string& host_dir, HostNames& names) {
  names = {};
  DIR* d = opendir(host_dir.c_str());
  if (!d) return false;
  errno = 0;
  while (struct dirent* e = readdir(d)) names.Add(e->d_name);
  bool whole = errno == 0;
  closedir(d);
  return whole;
}

bool StampDirectory(const std::string& host_dir, DirectoryStamp& stamp) {
  // The clock is read before the stat, so a change made after the stat cannot look older than
  // asked_ns by the order of these calls.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  if (::stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  // Setting a modification time back still moves the change time forward, so the later of the two
  // shows it.
  stamp.modified_ns = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
  stamp.asked_ns = Nanoseconds(now);
  return true;
}

bool SameHostFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace dos
