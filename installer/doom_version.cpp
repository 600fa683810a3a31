// Which DOOM this is, told by the words found at three places of the executable.

#include "voskar.h"

namespace voskar {

using namespace dos;

std::int16_t GetDoomVersion() {
  std::int16_t v = 0;
  if (FileExists("DOOM.EXE") != 0) {
    OpenBinary("doom.exe", 1);
  } else if (FileExists("DOOMEXE.EXE") != 0) {
    OpenBinary("doomexe.exe", 1);
  } else {
    return 0;  // the file checks have already refused a directory without one
  }
  std::string a = ReadAt(1, 150426, 8);
  if (a != "floating") {
    CloseFile(1);
    return 0;
  }
  std::string b = ReadAt(1, 686605, 8);
  if (b == "Floating") {
    std::string c = ReadAt(1, 471325, 8);
    if (c != "Floating") v = 2;
  }
  std::string c = ReadAt(1, 471325, 8);
  if (c == "Floating") {
    b = ReadAt(1, 686605, 8);
    if (b != "Floating") v = 1;
  }
  CloseFile(1);
  return v;
}

}  // namespace voskar
