// The files of a session directory on POSIX (session_host.h): never
// through a link, each made with this user's rights alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session_host.h"

namespace dos::session {

namespace fs = std::filesystem;

std::string PathIn(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// One read of at most 256 bytes; a missing, unreadable or empty file gives the same empty string.
// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
std::string ReadSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string{};
}

bool WriteNew(const std::string& path, std::string_view text) {
  // O_EXCL fails when the name exists, even as a dangling link, so only one of two creators
  // succeeds.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Closing can report a late write error; a file not fully written is removed again.
  if (::close(fd) != 0) written = false;
  if (!written) ::unlink(path.c_str());
  return written;
}

bool Replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Counts a dangling link as an entry, where FileThere follows the link and returns false.
bool EntryAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool FileThere(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

void RemoveEmptyDirectory(const std::string& path) {
  ::rmdir(path.c_str());
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // links as links
}

// No group or other permission bit may be set: 0700 passes, 0750 leaves 050 under the mask and
// fails.
bool PrivateDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Negative when the modification time lies ahead of the clock.
std::optional<std::chrono::seconds> Age(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::seconds(::time(nullptr) - st.st_mtime);
}

void Touch(const std::string& path) {
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// mkdtemp fills in the six X's in place, so templ then holds the real name; only its last
// component is returned, or an empty string on failure.
std::string NewDirectory(const std::string& dir, std::string_view prefix) {
  std::string templ = PathIn(dir, prefix) + "XXXXXX";
  if (!::mkdtemp(templ.data())) return {};
  return fs::path(templ).filename().string();
}

}  // namespace dos::session
