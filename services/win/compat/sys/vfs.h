// statfs() for a Windows build. Every Windows file system keeps the DOS
// hidden and system attributes, so each reports the FAT type, whose
// attributes ioctl(FAT_IOCTL_GET_ATTRIBUTES) reads (linux/msdos_fs.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct statfs {
  long f_type;
};

int statfs(const char* path, struct statfs* out);

#ifdef __cplusplus
}
#endif
