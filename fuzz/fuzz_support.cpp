/*
 * Gives the fuzz targets a check that aborts the process and a scratch directory to write their
 * files in. The directory is made by the first call that needs its path, which also registers the
 * exit handler that empties and removes it. An abort skips exit handlers, so a failed expectation
 * leaves the directory and its files behind.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

void Expect(bool cond, const char* what, const char* file, int line) {
  if (cond) return;
  std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, what);
  std::abort();
}

namespace {

void RemoveAll(const std::string& dir, bool remove_dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      // unlink fails on a directory, so rmdir is tried next; that removes only an empty one.
      if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
    }
    ::closedir(d);
  }
  if (remove_dir) ::rmdir(dir.c_str());
}

}  // namespace

const std::string& ScratchDir() {
  // Six random letters and digits after one letter: a DOS name of 7 characters.
  // Never destroyed, so that the removal at exit can still use it.
  static const std::string* dir = [] {
    char pattern[] = "/tmp/FXXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* path = new std::string(pattern);
    std::atexit([] { RemoveAll(ScratchDir(), true); });
    return path;
  }();
  return *dir;
}

bool WriteScratchFile(const std::string& name, std::string_view bytes) {
  std::string path = ScratchDir() + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take fewer bytes than asked, so the loop goes on from done; an error aborts
    // here, and false is returned only for a failed open.
    FUZZ_EXPECT(n > 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

void ClearScratchDir() {
  RemoveAll(ScratchDir(), false);
}

}  // namespace fuzzsupport
