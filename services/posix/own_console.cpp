/*
 * Reports no console of its own, so holding one does nothing.
 */
#include "own_console.h"

namespace dos {

bool ConsoleOfItsOwn() {
  return false;
}

void HoldConsoleOfItsOwn() {}

}  // namespace dos
