// Helpers shared by the unit tests: the number of the run-time error an
// operation raises, and texts with control bytes made readable for messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "run_errors.h"

namespace unit {

// 0 when f returns normally, else the number of the RunTimeFault it throws.
template <class F>
int ErrorOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const dos::RunTimeFault& fault) {
    return fault.number;
  }
  return 0;
}

// "a\x00b" for a, a zero byte and b; long texts shortened in the middle.
inline std::string Printable(std::string_view s) {
  std::string out = "\"";
  auto put = [&](std::string_view part) {
    for (unsigned char c : part) {
      if (c >= 32 && c < 127 && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      }
    }
  };
  if (s.size() > 60) {
    put(s.substr(0, 24));
    out += "...(" + std::to_string(s.size()) + " bytes)...";
    put(s.substr(s.size() - 24));
  } else {
    put(s);
  }
  return out + "\"";
}

}  // namespace unit
