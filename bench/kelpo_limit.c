/* The physical limit for the benchmarks: a small static C program doing the
 * least each job needs, with the same checks kelpo makes and no screen. It is
 * built with the flags kelpo is built with (the build type's).
 *
 *   kelpo_limit TABLE EXE ANCHOR_POSITION ANCHOR_TEXT
 *       applies a string table to EXE after the checks kelpo makes: EXE locked
 *       and holding the anchor text, the table's header, its record count, and
 *       every record's marker, numbers (in range), position and data (whole in
 *       the file) before the first byte is written (large data passed over
 *       with a small read at the next head, not read); the room past EXE's end
 *       reserved in one call; then one pwritev per run of adjacent records, a
 *       lone short record stored into a mapping; what was written synced
 *       (msync, fsync) before it ends
 *   kelpo_limit --version     starts and ends: the start-up alone
 *   kelpo_limit --list DIR    reads DIR once, as a start-up that must see
 *                             every name does
 * A table that fails a check ends with status 1, EXE untouched. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(1);
}

static void refuse(const char* what) {
  fprintf(stderr, "kelpo_limit: %s\n", what);
  exit(1);
}

static const char kHeader[] = "Kelpo Ver1.0 String Table";

static int t = -1;
static off_t t_size = 0;
static char buf[1 << 20];
static off_t buf_at = 0, buf_len = 0; /* the table's bytes [buf_at, buf_at + buf_len) */

static int e = -1;
static struct iovec run[IOV_MAX];
static int run_n = 0;
static off_t run_at = 0, run_end = 0;

static void flush(void) {
  if (run_n > 0 && pwritev(e, run, run_n, run_at) < 0) die("pwritev");
  run_n = 0;
}

/* The table's bytes [at, at + n) as one piece of the buffer (fewer at the
 * table's end: *held tells how many), reading `want` bytes (at least n, at
 * most the buffer) from `at` on where the buffer does not hold them. */
static const char* at_table(off_t at, size_t n, size_t want, size_t* held) {
  if (at < buf_at || at + (off_t)n > buf_at + buf_len) {
    flush(); /* the run points into the buffer */
    ssize_t r = pread(t, buf, want, at);
    if (r < 0) die("pread");
    buf_at = at;
    buf_len = r;
  }
  off_t left = buf_at + buf_len - at;
  *held = left < (off_t)n ? (size_t)left : n;
  return buf + (at - buf_at);
}

/* Up to `most` digits and then `stop`; the value, or -1 when not so. */
static int64_t digits(const char** c, const char* end, int most, char stop) {
  const char* s = *c;
  int64_t v = 0;
  int n = 0;
  for (; s < end && n < most && *s >= '0' && *s <= '9'; ++s, ++n) v = v * 10 + (*s - '0');
  if (n == 0 || s >= end || *s != stop) return -1;
  *c = s + 1;
  return v;
}

struct record {
  int64_t position; /* 1-based */
  int64_t length;
  off_t data_at; /* 0-based offset in the table */
};

static struct record* records;

/* The record count and every record's head, checked as kelpo checks them:
 * "##,", a position of up to 10 digits, ",", a length of up to 5 digits,
 * CR LF; a position of 1 or more, the record inside 32-bit positions, its data
 * whole in the table. Data are passed over, not read. */
static long check_table(void) {
  size_t held;
  const char* h = at_table(0, sizeof kHeader + 1 + 8, sizeof buf, &held);
  if (held < sizeof kHeader + 1 || memcmp(h, kHeader, sizeof kHeader - 1) != 0 ||
      h[sizeof kHeader - 1] != '\r' || h[sizeof kHeader] != '\n')
    refuse("not a string table");
  const char* c = h + sizeof kHeader + 1;
  int64_t count = digits(&c, h + held, 5, '\r');
  if (count < 0 || count > 32767 || c >= h + held || *c != '\n') refuse("a bad record count");
  off_t p = (off_t)(c + 1 - h);
  records = malloc(sizeof *records * (size_t)(count > 0 ? count : 1));
  if (!records) die("malloc");
  for (long k = 0; k < count; ++k) {
    /* After a jump over large data only the next head is read, not the
     * data in between: the applying pass reads those once. */
    size_t want = k > 0 && records[k - 1].length > 16384 ? 4096 : sizeof buf;
    const char* s = at_table(p, 3 + 11 + 6 + 1, want, &held);
    const char* end = s + held;
    if (held < 3 || memcmp(s, "##,", 3) != 0) refuse("a record without its marker");
    c = s + 3;
    int64_t pos = digits(&c, end, 10, ',');
    int64_t len = digits(&c, end, 5, '\r');
    if (pos < 0 || len < 0 || c >= end || *c != '\n' || pos > INT32_MAX || len > 32767)
      refuse("a bad record head");
    p += (off_t)(c + 1 - s);
    if (len > 0 && (pos < 1 || pos + len - 1 > INT32_MAX)) refuse("a bad position");
    if (p + len > t_size) refuse("the table ends inside a record");
    records[k] = (struct record){pos, len, p};
    p += len + 2;
  }
  return (long)count;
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

/* Long on purpose: the limit is kelpo's whole work as plainly as it can be
   written, one pass read top to bottom (open, check the anchor and the table,
   make room, write, sync), with only the table check apart. */
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("kelpo_limit");
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--list") == 0) return list(argv[2]);
  if (argc != 5) {
    fputs("usage: kelpo_limit TABLE EXE ANCHOR_POSITION ANCHOR_TEXT | --version | --list DIR\n",
          stderr);
    return 2;
  }
  t = open(argv[1], O_RDONLY | O_CLOEXEC);
  e = open(argv[2], O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  struct stat ts, es;
  if (t < 0 || e < 0 || fstat(t, &ts) != 0 || fstat(e, &es) != 0) die("open");
  if (!S_ISREG(ts.st_mode) || !S_ISREG(es.st_mode) || es.st_nlink != 1) refuse("not a file");
  if (flock(e, LOCK_EX | LOCK_NB) != 0) die("flock");
  t_size = ts.st_size;

  const char* anchor = argv[4];
  size_t anchor_len = strlen(anchor);
  char got[64];
  if (anchor_len > sizeof got ||
      pread(e, got, anchor_len, atoll(argv[3]) - 1) != (ssize_t)anchor_len ||
      memcmp(got, anchor, anchor_len) != 0)
    refuse("not the DOOM release");

  long count = check_table();

  /* The room past the end, in one call: the furthest end of a record. */
  int64_t furthest = es.st_size;
  for (long k = 0; k < count; ++k)
    if (records[k].length > 0 && records[k].position - 1 + records[k].length > furthest)
      furthest = records[k].position - 1 + records[k].length;
  if (furthest > es.st_size) {
    if (posix_fallocate(e, es.st_size, furthest - es.st_size) != 0) die("fallocate");
    es.st_size = furthest; /* what the mapping can cover now */
  }

  char* exe = NULL; /* mapped on first use */
  for (long k = 0; k < count; ++k) {
    off_t at = records[k].position - 1;
    long len = (long)records[k].length;
    if (len <= 0) continue;
    size_t held;
    const char* data = at_table(records[k].data_at, (size_t)len, sizeof buf, &held);
    if (held != (size_t)len) refuse("the table changed");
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
  if (exe && msync(exe, (size_t)es.st_size, MS_SYNC) != 0) die("msync");
  if (fsync(e) != 0) die("fsync");
  return 0;
}
