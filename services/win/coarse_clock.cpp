#include "coarse_clock.h"

#include <windows.h>

namespace dos {

// The tick count: a few milliseconds of grain, and no cost.
std::int64_t CoarseMilliseconds() {
  return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace dos
