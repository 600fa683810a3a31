/*
 * Walks host text one UTF-8 sequence at a time: Decode gives a code point and its length, and
 * PcText looks that up in a table built once, by decoding the display's own glyph for each PC
 * character from 128 up.
 */
#include "pc_text.h"

#include <cstdint>
#include <unordered_map>

#include "terminal_display.h"

namespace dos {

namespace {

// The code point of the UTF-8 sequence at text[i], and its length; 0 for a
// byte that does not begin a whole, shortest sequence.
std::uint32_t Decode(std::string_view text, std::size_t i, std::size_t& length) {
  auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k]));
  };
  std::uint32_t c = b(i);
  length = 1;
  if (c < 0x80) return c;
  std::size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || (c >= 0xF5) || i + n > text.size()) return 0;
  // Keeps the lead byte's payload bits: for C3 A9, n is 2, C3 & 1F gives 3, and the loop makes E9.
  std::uint32_t code = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 comes out of the loop as 0, below 0x800, and is refused.
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  length = n;
  return code;
}

}  // namespace

std::string PcText(std::string_view host_text) {
  static const std::unordered_map<std::uint32_t, unsigned char> kPc = [] {
    std::unordered_map<std::uint32_t, unsigned char> t;
    for (int ch = 128; ch <= 255; ++ch) {
      std::string glyph = Cp437Glyph(static_cast<unsigned char>(ch));
      std::size_t length = 0;
      if (std::uint32_t code = Decode(glyph, 0, length); code >= 0x80) t.emplace(code, ch);
    }
    return t;
  }();
  std::string pc;
  for (std::size_t i = 0; i < host_text.size();) {
    std::size_t length = 1;
    std::uint32_t code = Decode(host_text, i, length);
    if (code >= 0x20 && code < 0x7F) {
      pc += static_cast<char>(code);
    } else {
      // Control characters and 0x7F become "?" without a lookup, as does a failed Decode, whose
      // length of 1 moves on by a single byte.
      auto found = code >= 0x80 ? kPc.find(code) : kPc.end();
      pc += found != kPc.end() ? static_cast<char>(found->second) : '?';
    }
    i += length;
  }
  return pc;
}

}  // namespace dos
