// Files open in binary mode unless a program asks for text, and so do
// standard input, output and error: no byte is turned into CR LF, and Ctrl-Z
// ends no file, so the programs write the same bytes as on POSIX.
// (stdlib.h is not included: it makes _fmode a macro.)
#include <fcntl.h>
#include <io.h>

extern "C" {
// The start-up code of MinGW-w64 gives the C library this default open mode;
// being defined here, the library's own text-mode default is not linked.
int _fmode = _O_BINARY;
}

namespace {

// The standard streams are open before _fmode is read.
const bool kStandardStreamsBinary = [] {
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  return true;
}();

}  // namespace
