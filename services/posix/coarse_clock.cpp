/*
 * Reads a monotonic millisecond count, falling back to the finer clock when the coarse one fails.
 */
#include "coarse_clock.h"

#include <time.h>

namespace dos {

std::int64_t CoarseMilliseconds() {
  timespec ts;
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace dos
