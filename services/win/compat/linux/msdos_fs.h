// The FAT attribute request, answered on Windows from the file's own
// attributes (FILE_ATTRIBUTE_HIDDEN and _SYSTEM have the FAT bit values).
#pragma once

#define FAT_IOCTL_GET_ATTRIBUTES 0x80047210UL
