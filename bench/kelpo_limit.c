/* The physical limit for the benchmarks: a small static C program doing the
 * least each job needs, with no check and no screen.
 *
 *   kelpo_limit TABLE EXE     applies a string table to EXE as
 *                             kelpo_yardstick does (one 1 MiB buffer of the
 *                             table, one pwritev per run of adjacent records,
 *                             a lone short record stored into a mapping)
 *   kelpo_limit --version     starts and ends: the start-up alone
 *   kelpo_limit --list DIR    reads DIR once, as a start-up that must see
 *                             every name does */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(1);
}

static int t = -1;
static char buf[1 << 20];
static off_t buf_at = 0, buf_len = 0; /* the table's bytes [buf_at, buf_at + buf_len) */
static off_t p = 0;                   /* next byte of the table */

static int e = -1;
static struct iovec run[IOV_MAX];
static int run_n = 0;
static off_t run_at = 0, run_end = 0;

static void flush(void) {
  if (run_n > 0 && pwritev(e, run, run_n, run_at) < 0) die("pwritev");
  run_n = 0;
}

/* The table's bytes [at, at + n) as one piece of the buffer. */
static const char* at_table(off_t at, size_t n) {
  if (at < buf_at || at + (off_t)n > buf_at + buf_len) {
    flush(); /* the run points into the buffer */
    ssize_t r = pread(t, buf, sizeof buf, at);
    if (r < 0) die("pread");
    buf_at = at;
    buf_len = r;
  }
  return buf + (at - buf_at);
}

static long number(char stop) {
  long v = 0;
  for (char c; (c = *at_table(p, 1)) != stop; ++p)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  ++p;
  return v;
}

static int list(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) die("opendir");
  long n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  printf("%ld\n", n);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("kelpo_limit");
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--list") == 0) return list(argv[2]);
  if (argc != 3) {
    fputs("usage: kelpo_limit TABLE EXE | --version | --list DIR\n", stderr);
    return 2;
  }
  t = open(argv[1], O_RDONLY);
  e = open(argv[2], O_RDWR);
  struct stat es;
  if (t < 0 || e < 0 || fstat(e, &es) != 0) die("open");
  char* exe = NULL; /* mapped on first use */
  p = 27;
  long count = number('\n');
  for (long k = 0; k < count; ++k) {
    p += 3;
    off_t at = number(',') - 1;
    long len = number('\n');
    if (len <= 0) {
      p += 2;
      continue;
    }
    if (len > (long)sizeof buf) {
      /* a record larger than the buffer: straight from the table */
      flush();
      if (copy_file_range(t, &p, e, &at, (size_t)len, 0) != len) die("copy_file_range");
      p += 2;
      buf_len = 0;
      continue;
    }
    const char* data = at_table(p, (size_t)len);
    p += len + 2;
    if (run_n > 0 && at == run_end && run_n < IOV_MAX) {
      run[run_n].iov_base = (void*)data;
      run[run_n++].iov_len = (size_t)len;
      run_end += len;
      continue;
    }
    flush();
    if (len < 4096 && at + len <= es.st_size) {
      if (!exe) {
        exe = mmap(NULL, (size_t)es.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, e, 0);
        if (exe == MAP_FAILED) die("mmap");
      }
      memcpy(exe + at, data, (size_t)len);
      continue;
    }
    run[0].iov_base = (void*)data;
    run[0].iov_len = (size_t)len;
    run_n = 1;
    run_at = at;
    run_end = at + len;
  }
  flush();
  return 0;
}
