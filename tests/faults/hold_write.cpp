// Preloaded (LD_PRELOAD) into a program under test, so that a test can catch
// the program in the middle of its run however fast it is: the N-th write to
// standard output (PTYTEST_HOLD_WRITE=N) first creates the file named by
// PTYTEST_HOLD_NOTE, holding the program's process id, and then waits, for a signal whose handler
// ends the program, or until the test removes the file and sends a signal that the program handles
// and lives through (SIGCONT). Every other write goes through untouched.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  static int hold = [] {
    const char* n = std::getenv("PTYTEST_HOLD_WRITE");
    return n ? std::atoi(n) : 0;
  }();
  static int writes = 0;
  if (fd == STDOUT_FILENO && hold > 0 && ++writes == hold) {
    const char* note = std::getenv("PTYTEST_HOLD_NOTE");
    if (!note) return real(fd, buf, count);
    // Written whole under another name first: the test reads the id as soon
    // as the note is there.
    std::string id = std::to_string(::getpid()), part = std::string(note) + ".part";
    int n = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (n >= 0) {
      if (real(n, id.data(), id.size()) < 0) {
        // the test then finds no id and fails
      }
      ::close(n);
      ::rename(part.c_str(), note);
    }
    sigset_t any;
    sigemptyset(&any);
    while (::access(note, F_OK) == 0) sigsuspend(&any);
  }
  return real(fd, buf, count);
}
