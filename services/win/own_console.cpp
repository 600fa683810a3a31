#include "own_console.h"

#include <windows.h>

namespace dos {

// The console's list of its processes: 1 when nobody else is on it.
bool ConsoleOfItsOwn() {
  DWORD ids[4];
  return GetConsoleProcessList(ids, 4) == 1;
}

}  // namespace dos
