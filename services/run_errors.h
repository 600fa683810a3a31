// Numbered run-time errors, as the DOS run-time library raised them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dos {

// Where an error was raised: the source file and line (what DOS showed as the
// code address).
struct CodeLocation {
  const char* file = "";
  unsigned line = 0;
  static constexpr CodeLocation Here(const char* f = __builtin_FILE(),
                                     unsigned l = __builtin_LINE()) {
    return CodeLocation{f, l};
  }
};

enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The fixed message of an error number ("Unprintable error" for numbers without one).
const char* ErrorMessage(int number);

// Maps a POSIX errno from a file operation onto the numbered error DOS would give.
int ErrorFromErrno(int err);

// What a failing operation throws; the program's run wrapper turns it into the
// error report, or hands it to the error trap when one is set.
struct RunTimeFault : std::exception {
  int number;
  CodeLocation where;
  RunTimeFault(int n, CodeLocation w) : number(n), where(w) {}
  const char* what() const noexcept override { return ErrorMessage(number); }
};

// Thrown by EndRun: unwinds to the run wrapper, which closes everything and exits.
struct EndOfRun {
  int exit_code;
};

[[noreturn]] void RunTimeError(int number, CodeLocation where = CodeLocation::Here());

// "<message> in module <NAME padded to 8> at address SSSS:OOOO".
std::string ErrorReportText(int number, const std::string& module_name, const CodeLocation& where);

}  // namespace dos
