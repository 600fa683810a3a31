// The few POSIX calls and names that the portable sources use and that
// MinGW-w64's C library lacks, given their Windows meaning. Included ahead of
// every source of a Windows build (the compiler's -include), so that code
// which is the same on both systems stays one text. Each call keeps the POSIX
// contract the callers rely on: offsets are 64-bit, writes reach the disk on
// fsync, and a renamed file replaces the old one in one step.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT  // no child process gets the file
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0  // opening a file never waits for a peer on Windows
#endif
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25  // no file size signal on Windows; signal() refuses it
#endif
#ifndef EDQUOT
#define EDQUOT 122  // no quotas that fail a write on Windows
#endif
#ifndef EOPNOTSUPP
#define EOPNOTSUPP 130
#endif
#define AT_FDCWD (-100)
// The coarse clock is the tick count there anyway.
#ifndef CLOCK_MONOTONIC_COARSE
#define CLOCK_MONOTONIC_COARSE CLOCK_MONOTONIC
#endif
// Links are reparse points that stat() does not tell apart; what stat() sees
// at a name is what lstat() would.
#define lstat stat
#ifndef S_ISLNK
#define S_ISLNK(m) 0
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) 0
#endif
#define RENAME_NOREPLACE 1

// The handlers' saved state, for the code that keeps one; signal() does the work.
struct sigaction {
  void (*sa_handler)(int);
  int sa_mask;
  int sa_flags;
};

int fcntl(int fd, int cmd, ...);
int fchmod(int fd, int mode);
int fsync(int fd);
int64_t pread(int fd, void* buf, size_t count, int64_t offset);
int64_t pwrite(int fd, const void* buf, size_t count, int64_t offset);
// Sets aside the bytes up to offset + len: the file grows to that length, its
// clusters allocated, so that a full disk fails here.
int posix_fallocate(int fd, int64_t offset, int64_t len);
int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags);
int link(const char* from, const char* to);
char* mkdtemp(char* templ);
int setenv(const char* name, const char* value, int overwrite);

#ifdef __cplusplus
}
#endif
