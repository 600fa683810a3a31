// ioctl() for a Windows build: only the request of linux/msdos_fs.h.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif
