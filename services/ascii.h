// Letter case as DOS sees it: only a to z have capitals, every other byte is
// itself (no locale, no code page).
#pragma once

#include <string>
#include <string_view>

namespace dos {

constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperAscii(std::string_view text) {
  std::string up(text);
  for (char& c : up) c = UpperAscii(c);
  return up;
}

}  // namespace dos
