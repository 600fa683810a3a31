// The number decoding of string tables: any text either gives a finite number
// or raises Overflow or Type mismatch, and the rounding to 16 and 32 bits takes
// the nearest integer or raises Overflow. Plain decimal texts must give what
// the C library reads in them (within the one rounding that the extended
// precision step may add). The part of a text that NumberTextRead names gives
// the value of the whole.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "run_errors.h"
#include "string_table.h"

namespace {

// Text made only of an optional sign, digits with at most one point and an
// optional E exponent of up to three digits: what strtod reads the same way.
bool PlainDecimal(std::string_view s, int& significant, int& exponent) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, point = false, nonzero = false;
  significant = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (c != '0') nonzero = true;
      if (nonzero) ++significant;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  exponent = 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (++n > 3) return false;
    if (n == 0) return false;
    exponent = std::atoi(std::string(s.substr(i - static_cast<std::size_t>(n), n)).c_str());
    if (negative) exponent = -exponent;
  }
  return i == s.size();
}

void CheckRounding(double v) {
  try {
    std::int16_t r = kelpo::RoundToInt16(v);
    FUZZ_EXPECT(std::fabs(r - v) <= 0.5);
  } catch (const dos::RunTimeFault& f) {
    FUZZ_EXPECT(f.number == dos::kOverflow);
    FUZZ_EXPECT(!(v > -32768.5 && v < 32767.5));
  }
  try {
    std::int32_t r = kelpo::RoundToInt32(v);
    FUZZ_EXPECT(std::fabs(static_cast<double>(r) - v) <= 0.5);
  } catch (const dos::RunTimeFault& f) {
    FUZZ_EXPECT(f.number == dos::kOverflow);
    FUZZ_EXPECT(!(v > -2147483648.5 && v < 2147483647.5));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double v = 0;
  try {
    v = kelpo::NumberValue(text);
  } catch (const dos::RunTimeFault& f) {
    FUZZ_EXPECT(f.number == dos::kOverflow || f.number == dos::kTypeMismatch);
    return 0;
  }
  FUZZ_EXPECT(std::isfinite(v));
  CheckRounding(v);

  // The part of the text the value is read from gives the same value alone.
  std::size_t read = kelpo::NumberTextRead(text);
  FUZZ_EXPECT(read <= text.size());
  double from_part = kelpo::NumberValue(text.substr(0, read));
  FUZZ_EXPECT(from_part == v || (std::isnan(from_part) && std::isnan(v)));

  int significant = 0, exponent = 0;
  if (size < 128 && PlainDecimal(text, significant, exponent) && significant <= 19 &&
      std::abs(exponent) < 290) {
    double want = std::strtod(std::string(text).c_str(), nullptr);
    double diff = std::fabs(v - want);
    FUZZ_EXPECT(diff <= std::fabs(want) * 4e-16 || diff <= 1e-300);
  }
  return 0;
}
