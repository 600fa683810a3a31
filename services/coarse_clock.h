// Milliseconds of a coarse monotonic clock, for progress shown now and then:
// read once for every line printed, so it must cost next to nothing, and a few
// milliseconds of grain do not matter to a 50 ms refresh.
#pragma once

#include <cstdint>

namespace dos {

std::int64_t CoarseMilliseconds();

}  // namespace dos
