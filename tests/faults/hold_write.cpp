// Preloaded (LD_PRELOAD) into a program under test, so that a test can catch
// the program in the middle of its run however fast it is: the N-th write to
// standard output (PTYTEST_HOLD_WRITE=N) first creates the file named by
// PTYTEST_HOLD_NOTE and then waits for a signal whose handler ends the
// program. Every other write goes through untouched.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  static int hold = [] {
    const char* n = std::getenv("PTYTEST_HOLD_WRITE");
    return n ? std::atoi(n) : 0;
  }();
  static int writes = 0;
  if (fd == STDOUT_FILENO && hold > 0 && ++writes == hold) {
    if (const char* note = std::getenv("PTYTEST_HOLD_NOTE")) {
      int n = ::open(note, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (n >= 0) ::close(n);
    }
    sigset_t any;
    sigemptyset(&any);
    for (;;) sigsuspend(&any);
  }
  return real(fd, buf, count);
}
