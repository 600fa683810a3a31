/*
 * Turns error numbers into messages, errno values into those numbers, and a raised error into a
 * RunTimeFault that carries number and location to whoever catches it. ErrorReportText builds the
 * report line from such a number and location together with the module name. The messages are
 * string literals, so RunTimeFault::what can return one without allocating.
 */
#include "run_errors.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace dos {

const char* ErrorMessage(int number) {
  switch (number) {
    case kIllegalFunctionCall:
      return "Illegal function call";
    case kOverflow:
      return "Overflow";
    case kOutOfMemory:
      return "Out of memory";
    case kTypeMismatch:
      return "Type mismatch";
    case kOutOfStringSpace:
      return "Out of string space";
    case kBadFileNameOrNumber:
      return "Bad file name or number";
    case kFileNotFound:
      return "File not found";
    case kBadFileMode:
      return "Bad file mode";
    case kFileAlreadyOpen:
      return "File already open";
    case kDeviceIoError:
      return "Device I/O error";
    case kDiskFull:
      return "Disk full";
    case kInputPastEnd:
      return "Input past end of file";
    case kBadRecordNumber:
      return "Bad record number";
    case kBadFileName:
      return "Bad file name";
    case kTooManyFiles:
      return "Too many files";
    case kDeviceUnavailable:
      return "Device unavailable";
    case kPermissionDenied:
      return "Permission denied";
    case kDiskNotReady:
      return "Disk not ready";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

// ENOENT gives Path not found, not File not found, and an errno not listed falls back to Path/File
// access error.
int ErrorFromErrno(int err) {
  switch (err) {
    case ENOSPC:
#ifdef EDQUOT  // no quotas that fail a write on Windows
    case EDQUOT:
#endif
    case EFBIG:
      return kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kPermissionDenied;
    case ENOENT:
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
      return kBadFileName;
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
    case EIO:
      return kDeviceIoError;
    case ENOMEM:
      return kOutOfMemory;
    default:
      return kPathFileAccessError;
  }
}

void RunTimeError(int number, CodeLocation where) {
  throw RunTimeFault(number, where);
}

std::string ErrorReportText(int number, const std::string& module_name, const CodeLocation& where) {
  std::string module = module_name.substr(0, 8);
  // KELPO gets three blanks here; a longer name was already cut to eight characters.
  module.resize(8, ' ');
  // The address stands in for the DOS code location: a segment from the
  // source file, an offset from the line that raised the error.
  unsigned segment = 0;
  // A hash kept to 16 bits: "ab" gives 97 * 31 + 98 = 3105, shown as 0C21. The cast keeps bytes
  // above 127 from counting as negative where char is signed.
  for (char c : std::string_view(where.file))
    segment = (segment * 31 + static_cast<unsigned char>(c)) & 0xFFFF;
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", segment, where.line & 0xFFFF);
  return std::string(ErrorMessage(number)) + " in module " + module + " at address " + address;
}

}  // namespace dos
