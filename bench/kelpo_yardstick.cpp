// The least a program can do to apply a string table, as a yardstick for
// kelpo: no checks, no screen, no error handling beyond giving up; what it
// wrote synced at the end, as kelpo syncs it.
//
//   kelpo_yardstick TABLE EXE
//
// Reads the table through one 1 MiB buffer and writes each run of adjacent
// records with pwritev straight from it; a lone short record inside the
// executable is copied into a mapping of the executable instead, which costs
// no system call. (Mapping the table instead of reading it costs more on
// machines where page faults are dear: 0.2 s against 0.04 s for 64 MiB on
// the virtual machine where the figures in README.md come from.)

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

int t = -1;
std::vector<char> buf(1 << 20);
off_t buf_at = 0, buf_len = 0;  // the table's bytes [buf_at, buf_at + buf_len) are in buf
off_t p = 0;                    // next byte of the table
std::function<void()> before_refill = [] {};

// The table's bytes [at, at + n) as one piece of the buffer.
const char* At(off_t at, size_t n) {
  if (at < buf_at || at + static_cast<off_t>(n) > buf_at + buf_len) {
    before_refill();
    ssize_t r = pread(t, buf.data(), buf.size(), at);
    if (r < 0) Die("pread");
    buf_at = at;
    buf_len = r;
  }
  return buf.data() + (at - buf_at);
}

long Number(char stop) {
  long v = 0;
  for (char c; (c = *At(p, 1)) != stop; ++p)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  ++p;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelpo_yardstick TABLE EXE\n");
    return 2;
  }
  t = open(argv[1], O_RDONLY);
  int e = open(argv[2], O_RDWR);
  struct stat ts, es;
  if (t < 0 || e < 0 || fstat(t, &ts) != 0 || fstat(e, &es) != 0) Die("open");
  char* exe = nullptr;  // mapped on first use
  p = 27;
  long count = Number('\n');

  std::vector<iovec> run;
  off_t run_at = 0, run_end = 0;
  auto flush = [&] {
    for (size_t i = 0; i < run.size(); i += IOV_MAX) {
      int n = static_cast<int>(std::min<size_t>(IOV_MAX, run.size() - i));
      off_t at = run_at;
      for (size_t j = 0; j < i; ++j) at += static_cast<off_t>(run[j].iov_len);
      if (pwritev(e, run.data() + i, n, at) < 0) Die("pwritev");
    }
    run.clear();
  };
  before_refill = flush;
  for (long k = 0; k < count; ++k) {
    p += 3;
    off_t at = Number(',') - 1;
    long len = Number('\n');
    const char* data = At(p, static_cast<size_t>(std::max(len, 0L)));
    p += len + 2;
    if (len <= 0) continue;
    if (!run.empty() && at == run_end) {
      run.push_back({const_cast<char*>(data), static_cast<size_t>(len)});
      run_end += len;
      continue;
    }
    flush();
    if (len < 4096 && at + len <= es.st_size) {
      if (!exe) {
        exe = static_cast<char*>(mmap(nullptr, static_cast<size_t>(es.st_size),
                                      PROT_READ | PROT_WRITE, MAP_SHARED, e, 0));
        if (exe == MAP_FAILED) Die("mmap exe");
      }
      std::memcpy(exe + at, data, static_cast<size_t>(len));
      continue;
    }
    run.push_back({const_cast<char*>(data), static_cast<size_t>(len)});
    run_at = at;
    run_end = at + len;
  }
  flush();
  // What was written lasts through a power cut, as kelpo and the limit see to.
  if (exe && msync(exe, static_cast<size_t>(es.st_size), MS_SYNC) != 0) Die("msync");
  if (fsync(e) != 0) Die("fsync");
  return 0;
}
