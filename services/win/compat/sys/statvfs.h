// statvfs() for a Windows build: the figures of the volume that holds a path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct statvfs {
  unsigned long f_bsize;
  unsigned long f_frsize;
  uint64_t f_blocks;
  uint64_t f_bfree;
  uint64_t f_bavail;
};

int statvfs(const char* path, struct statvfs* out);

#ifdef __cplusplus
}
#endif
