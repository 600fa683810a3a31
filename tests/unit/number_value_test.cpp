// Number texts of the string table: NumberValue and the two roundings.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iomanip>
#include <string>

#include "string_table.h"
#include "support.h"

using kelpo::NumberValue;
using kelpo::RoundToInt16;
using kelpo::RoundToInt32;
using unit::ErrorOf;
using unit::Printable;
using namespace std::string_literals;

namespace {

// Gives a std::string, so a row can join it to plain literals with +, as in "1" + Repeat('0', 25).
std::string Repeat(char c, std::size_t n) {
  // Parentheses matter here: with braces the initializer-list constructor would be chosen and n
  // and c taken as two characters.
  return std::string(n, c);
}

// Texts as the loader decodes a count or length field.
TEST(NumberValue, FieldTextsThroughRoundToInt16) {
  // The value is what is left after both steps. A half goes to the even neighbour, so 2.5 gives 2
  // and 3.5 gives 4. The range is tested after rounding: 32766.5 becomes 32766 and fits, 32767.5
  // becomes 32768 and is error 6, while -32768.5 becomes -32768 and still fits.
  struct Case {
    std::string text;
    int value;
    int error;  // 0: none
  } const cases[] = {
      {"2.5", 2, 0},
      {"3.5", 4, 0},
      {"-0.5", 0, 0},
      {"-1.5", -2, 0},
      {"1.5E1", 15, 0},
      {"32766.5", 32766, 0},
      {"32767.5", 0, 6},
      {"-32768.5", -32768, 0},
      {"-32768.51", 0, 6},
      {"40000", 0, 6},
      {"1E3", 1000, 0},
      {"1E", 1, 0},
      {"12abc", 12, 0},
      {"abc", 0, 0},
      {"1.2.3", 1, 0},
      {" 1 2", 12, 0},
      {Repeat('0', 130) + "5", 0, 0},
      {"3\r", 3, 0},
      {"", 0, 0},
      {"12\r", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.text));
    int value = 0;
    // Both calls run inside the lambda, so the number may come from the parsing or from the
    // rounding. After a throw the assignment has not happened.
    EXPECT_EQ(ErrorOf([&] { value = RoundToInt16(NumberValue(c.text)); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// A row for CheckValues, with the parsed double before any rounding. Where error is not 0 the
// value is a filler and is not compared.
struct ValueCase {
  std::string text;
  double value;
  int error;  // 0: none
};

// Takes a half-open range of pointers, so that tables of different lengths can share the one loop.
void CheckValues(const ValueCase* begin, const ValueCase* end) {
  for (const ValueCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(Printable(c->text));
    // NAN equals nothing, itself included, so a row that expects a value also fails when
    // NumberValue throws before assigning one.
    double value = NAN;
    EXPECT_EQ(ErrorOf([&] { value = NumberValue(c->text); }), c->error);
    if (c->error == 0) {
      // Equal here means within 4 units in the last place, and 0 equals -0, so the row for -1E-400
      // does not depend on the sign of its zero.
      EXPECT_DOUBLE_EQ(value, c->value);
    }
  }
}

TEST(NumberValue, DecimalForm) {
  // The text with a zero byte is written in two literals because "\034" would be read as one octal
  // escape. Its s suffix keeps the bytes after the zero, where a plain literal would end. At the
  // limits of a double the two sides differ: 1.8E308 is error 6, but 1E-400 quietly becomes 0.
  const ValueCase cases[] = {
      // where the number ends
      {"1.2.3", 1.2, 0},
      {"5-3", 5, 0},
      {"--5", 0, 0},
      {"+5", 5, 0},
      {"-", 0, 0},
      {".", 0, 0},
      {".5", 0.5, 0},
      {"E5", 0, 0},
      {"12\0"s
       "34",
       12, 0},
      {"7,8", 7, 0},
      // exponents, with E or D in either case
      {"1D2", 100, 0},
      {"1d2", 100, 0},
      {"1e+2", 100, 0},
      {"1E-2", 0.01, 0},
      {"2.5D-1", 0.25, 0},
      {"1E+", 1, 0},
      {"-1.5e1", -15, 0},
      // blanks, tabs and line feeds before it; carriage returns anywhere in it
      {" \t\n42", 42, 0},
      {"\n\n\n7", 7, 0},
      {"\r5", 5, 0},
      {"4\r2", 42, 0},
      {"1 E 2", 100, 0},
      {"- 5", -5, 0},
      {"1\t2\n3", 123, 0},
      // significant digits
      {"0012", 12, 0},
      {"000.0012", 0.0012, 0},
      {Repeat('0', 24) + "1", 1, 0},
      {"1" + Repeat('0', 25), 1e25, 0},
      {"12345678901234567890123", 1.2345678901234567890123e22, 0},
      {"99999999999999999999", 1e20, 0},
      {"0.12345678901234567890123", 0.12345678901234567890123, 0},
      {"1234567890123456789012.75", 1.234567890123456789012e21, 0},
      // the range of a double
      {"1E308", 1e308, 0},
      {"1.7976931348623157E308", DBL_MAX, 0},
      {"1.8E308", 0, 6},
      {"-1E309", 0, 6},
      {"1E99999999999", 0, 6},
      {"0.0001E-300", 1e-304, 0},
      {"1E-400", 0, 0},
      {"-1E-400", 0, 0},
      {"1E-99999999999", 0, 0},
  };
  CheckValues(std::begin(cases), std::end(cases));
}

// Texts of 128 bytes or more: leading blanks, tabs and line feeds go, then only
// 128 bytes count.
TEST(NumberValue, LongTexts) {
  // With 130 zeros before it the 5 is byte 131 and is dropped, giving 0; with 127 zeros it is byte
  // 128 and still counts. The 200 blanks cost nothing, so the 7 behind them is read. In the last
  // row the 1 and its 127 zeros fill the 128 bytes, which leaves 1e127 without the 9.
  const ValueCase cases[] = {
      {Repeat('0', 130) + "5", 0, 0},
      {Repeat('0', 127) + "5", 5, 0},
      {Repeat('0', 128) + "5", 0, 0},
      {Repeat(' ', 200) + "7", 7, 0},
      {Repeat('\t', 64) + Repeat('\n', 64) + "3", 3, 0},
      {Repeat(' ', 120) + Repeat('0', 7) + "5", 5, 0},
      {Repeat(' ', 100) + Repeat('0', 20) + "5", 5, 0},
      {"1" + Repeat('0', 127) + "9", 1e127, 0},
  };
  CheckValues(std::begin(cases), std::end(cases));
}

TEST(NumberValue, RadixForm) {
  // Up to 16 bits the digits are a signed 16-bit pattern, so &HFFFF is -1 and &H8000 is -32768,
  // while &H10000 needs a 17th bit and stays 65536. Without a letter the digits are octal: &17 is
  // 1*8 + 7 = 15. More than 32 bits is error 6.
  const ValueCase cases[] = {
      {"&HFFFF", -1, 0},     {"&H7FFF", 32767, 0},    {"&H8000", -32768, 0}, {"&H10000", 65536, 0},
      {"&hff", 255, 0},      {"&H1G", 1, 0},          {"&H", 0, 0},          {"  &H10", 16, 0},
      {"&O17", 15, 0},       {"&o777", 511, 0},       {"&17", 15, 0},        {"&O178", 15, 0},
      {"&O8", 0, 0},         {"&-0", 0, 0},           {"&-1", 0, 6},         {"&H-1", 0, 6},
      {"&H100000000", 0, 6}, {"&O77777777777", 0, 6},
  };
  CheckValues(std::begin(cases), std::end(cases));
}

TEST(NumberValue, TypeMarks) {
  // A mark ends the number, so 12#34 is 12. The marks % and & demand a whole number of 16 and 32
  // bits: 12.5% and 32768% raise 13 instead of being rounded or widened, yet 1.5E1% passes because
  // its value is 15.
  const ValueCase cases[] = {
      {"12#", 12, 0},
      {"12!", 12, 0},
      {"1.5#", 1.5, 0},
      {"12#34", 12, 0},
      {"12%", 12, 0},
      {"-32768%", -32768, 0},
      {"32767%", 32767, 0},
      {"1.5E1%", 15, 0},
      {"32768%", 0, 13},
      {"12.5%", 0, 13},
      {"12&", 12, 0},
      {"40000&", 40000, 0},
      {"2147483647&", 2147483647, 0},
      {"-2147483648&", -2147483648.0, 0},
      {"2147483648&", 0, 13},
      {"1.5&", 0, 13},
      {"&HFFFF%", -1, 0},
      {"&H10000&", 65536, 0},
      {"&H10000%", 0, 13},
  };
  CheckValues(std::begin(cases), std::end(cases));
}

// How much of a text makes its number: the rest, where it holds more than
// blanks, is what a table's author meant and DOS never reads.
TEST(NumberTextRead, TellsHowMuchOfTheTextMakesTheNumber) {
  // The count is in bytes from the start of the text and includes skipped blanks and carriage
  // returns: " 4 3\r" gives 5. An exponent letter without digits is counted too, so "1Ex" gives 2.
  // In the last row 10 leading blanks and the 128 bytes that count make 138.
  const struct {
    std::string text;
    std::size_t read;
  } cases[] = {
      {"4300", 4},
      {"4300x1", 4},
      {"3\r", 2},
      {" 4 3\r", 5},
      {"", 0},
      {"abc", 0},
      {"1.2.3", 3},
      {"12abc", 2},
      {"1E3x", 3},
      {"1Ex", 2},
      {"-5 ", 3},
      {"12#34", 3},
      {"12%", 3},
      {"&H1Fg", 4},
      {"&H10 ", 4},
      {"12\x00"s + "3", 2},
      {Repeat('0', 130) + "5", 128},
      {Repeat(' ', 200) + "7", 201},
      {Repeat(' ', 10) + Repeat('0', 128) + "55", 138},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.text));
    EXPECT_EQ(kelpo::NumberTextRead(c.text), c.read);
  }
}

TEST(RoundToInt, HalvesGoToEvenAndRangesOverflow) {
  // One row serves both widths, hence the wide value: 32767.5 gives 32768, which is error 6 for 16
  // bits and a good result for 32. 0.49999999999999994 is the double just below one half; adding
  // 0.5 and cutting off the fraction would wrongly make it 1.
  struct Case {
    double x;
    long long value;
    int error16, error32;
  } const cases[] = {
      {0.5, 0, 0, 0},
      {1.5, 2, 0, 0},
      {2.5, 2, 0, 0},
      {-2.5, -2, 0, 0},
      {0.49999999999999994, 0, 0, 0},
      {2.5000000000000004, 3, 0, 0},
      {32767.49, 32767, 0, 0},
      {32767.5, 32768, 6, 0},
      {-32768.5, -32768, 0, 0},
      {-32768.500001, -32769, 6, 0},
      {65536, 65536, 6, 0},
      {2147483646.5, 2147483646, 6, 0},
      {2147483647.4, 2147483647, 6, 0},
      {2147483647.5, 0, 6, 6},
      {-2147483648.5, -2147483648LL, 6, 0},
      {-2147483649.0, 0, 6, 6},
      {4294967296.0, 0, 6, 6},
      {1e300, 0, 6, 6},
      {-1e300, 0, 6, 6},
      {INFINITY, 0, 6, 6},
  };
  for (const Case& c : cases) {
    // Seventeen digits tell any two doubles apart; with fewer, 0.49999999999999994 would appear as
    // 0.5.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.x);
    int v16 = 0, v32 = 0;
    EXPECT_EQ(ErrorOf([&] { v16 = RoundToInt16(c.x); }), c.error16);
    if (c.error16 == 0) {
      EXPECT_EQ(v16, c.value);
    }
    EXPECT_EQ(ErrorOf([&] { v32 = RoundToInt32(c.x); }), c.error32);
    if (c.error32 == 0) {
      EXPECT_EQ(v32, c.value);
    }
  }
}

}  // namespace
