// Texts the services make: number texts, the command tail, error messages and
// the error report.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dos_services.h"
#include "file_channels.h"
#include "pc_text.h"
#include "run_errors.h"
#include "scratch_dir.h"
#include "support.h"

using unit::Printable;

namespace {

// Compares the produced texts with literal strings, blanks included, so a lost blank or a wrong
// letter case fails. Number texts, the command tail and the error report come from direct calls
// with table rows. The error messages come from real failures on file channels in a scratch
// directory, caught as RunTimeFault and checked by number and text. The address in the error
// report changes with the code, so only its form is checked.
TEST(FormatNumber, SignPositionDigitsAndOneTrailingBlank) {
  // A number that is not negative has a blank where the minus sign would stand. INT64_MIN + 1 is
  // the lowest value whose magnitude still fits the type.
  struct Case {
    std::int64_t n;
    const char* text;
  } const cases[] = {
      {2621, " 2621 "},
      {1, " 1 "},
      {0, " 0 "},
      {-5, "-5 "},
      {10, " 10 "},
      {32767, " 32767 "},
      {-32768, "-32768 "},
      {2147483647, " 2147483647 "},
      {INT64_MAX, " 9223372036854775807 "},
      {INT64_MIN + 1, "-9223372036854775807 "},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::FormatNumber(c.n), c.text) << c.n;
}

// Its magnitude does not fit the type, so it cannot be negated: the digits
// are made without negating it.
TEST(FormatNumber, MostNegativeValue) {
  EXPECT_EQ(dos::FormatNumber(INT64_MIN), "-9223372036854775808 ");
}

// The arguments are taken by value because argv needs writable pointers, and these point into the
// strings of args, which live until the call returns. The closing null is not counted in argc, as
// with main.
std::string Tail(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return dos::MakeCommandTail(static_cast<int>(args.size()), argv.data());
}

TEST(MakeCommandTail, JoinsDropsLeadingBlanksKeepsTrailingOnesInCapitals) {
  // The program name is left out and the rest is joined with one blank. "  a  " and "b" join to "
  // a   b"; the leading blanks go, and the two trailing ones plus the joining one stay, giving "A
  // B". A tab is no blank here, a carriage return ends the tail, and bytes outside ASCII stay as
  // they are.
  struct Case {
    std::vector<std::string> argv;
    std::string tail;
  } const cases[] = {
      {{"voskar"}, ""},
      {{"voskar", ""}, ""},
      {{"voskar", " /force"}, "/FORCE"},
      {{"voskar", "/force "}, "/FORCE "},
      {{"voskar", "/Force"}, "/FORCE"},
      {{"kelpo", "kq-18.str"}, "KQ-18.STR"},
      {{"kelpo", "a", "b", "c"}, "A B C"},
      {{"kelpo", "  a  ", "b"}, "A   B"},
      {{"kelpo", "", "x"}, "X"},
      {{"kelpo", "x", ""}, "X "},
      {{"kelpo", "   "}, ""},
      {{"kelpo", "\tx"}, "\tX"},
      {{"kelpo", "c:\\dos\\mine.str"}, "C:\\DOS\\MINE.STR"},
      {{"kelpo", "caf\xc3\xa9 z"}, "CAF\xc3\xa9 Z"},
      {{"kelpo", "ab\rcd"}, "AB"},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const auto& a : c.argv) args += Printable(a) + " ";
    EXPECT_EQ(Printable(Tail(c.argv)), Printable(c.tail)) << args;
  }
}

// What a failing operation tells the user: the number and the message of
// the fault raised by a real failure, as the error report and kelpo's texts
// show them. A number the programs do not know has no message of its own.
TEST(ErrorMessage, RealFailuresCarryTheirNumberedMessages) {
  // Declared before the channels, so it is destroyed after them.
  testsupport::ScratchCurrentDir dir;
  testsupport::WriteFile("table.str", "abc");
  dos::FileChannels channels;
  // Channel 1 stays open for the whole table: the rows for an open channel and for position 0
  // depend on it. The failing opens use channel 2, and channel 9 is never opened.
  channels.OpenBinary("TABLE.STR", 1);
  struct Case {
    const char* what;
    std::function<void()> fail;
    int number;
    const char* message;
  } const cases[] = {
      {"input that is not there", [&] { channels.OpenInput("NONE.STR", 2); }, 53, "File not found"},
      {"a directory that is not there", [&] { channels.OpenBinary("NODIR\\X.STR", 2); }, 76,
       "Path not found"},
      {"a name DOS refuses", [&] { channels.OpenBinary("A.B.C", 2); }, 64, "Bad file name"},
      {"a channel already open", [&] { channels.OpenBinary("OTHER.STR", 1); }, 55,
       "File already open"},
      {"a position below 1", [&] { channels.ReadAt(1, 0, 1); }, 63, "Bad record number"},
      {"a channel not open", [&] { channels.ReadAt(9, 1, 1); }, 52, "Bad file name or number"},
      {"a host error without its own number", [] { dos::RunTimeError(dos::ErrorFromErrno(EXDEV)); },
       75, "Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.fail();
      // Reached only when the operation returns normally. It does not end the test, so the
      // remaining rows still run.
      ADD_FAILURE() << "no fault";
    } catch (const dos::RunTimeFault& f) {
      EXPECT_EQ(f.number, c.number);
      EXPECT_STREQ(f.what(), c.message);
    }
  }
  EXPECT_STREQ(dos::ErrorMessage(999), "Unprintable error");
}

// "SSSS:OOOO" in capital hexadecimal digits.
bool IsAddress(const std::string& s) {
  // The length is tested first, so s[4] is read only when it exists.
  if (s.size() != 9 || s[4] != ':') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 4 && !std::isdigit(static_cast<unsigned char>(s[i])) && !(s[i] >= 'A' && s[i] <= 'F'))
      return false;
  return true;
}

TEST(ErrorReportText, MessageModulePaddedToEightAndASegmentOffsetAddress) {
  // The module name is padded to eight and followed by one more blank: VOSKAR has six letters, so
  // three blanks stand before "at".
  struct Case {
    int number;
    const char* module;
    const char* start;
  } const cases[] = {
      {6, "VOSKAR", "Overflow in module VOSKAR   at address "},
      {53, "KELPO", "File not found in module KELPO    at address "},
      {75, "ABCDEFGH", "Path/File access error in module ABCDEFGH at address "},
  };
  for (const Case& c : cases) {
    std::string text = dos::ErrorReportText(c.number, c.module, dos::CodeLocation::Here());
    SCOPED_TRACE(text);
    // rfind from position 0 can match only at the start, which makes this a prefix test. It must
    // stop the test on failure, because the substr below counts on the prefix being there.
    ASSERT_EQ(text.rfind(c.start, 0), 0u);
    EXPECT_TRUE(IsAddress(text.substr(std::string(c.start).size())));
  }
}

TEST(RunTimeError, ThrowsTheFaultWithItsNumber) {
  try {
    dos::RunTimeError(63);
    FAIL() << "no fault";
  } catch (const dos::RunTimeFault& f) {
    EXPECT_EQ(f.number, 63);
    EXPECT_STREQ(f.what(), "Bad record number");
  }
}

}  // namespace

// Host text on the PC screen: a character a cell, the PC's own where it has
// one, "?" for the rest and for every byte that is not UTF-8.
TEST(PcText, EachCharacterAsThePcShowsIt) {
  struct Case {
    std::string host, pc;
  } const cases[] = {
      {"/home/me/doom", "/home/me/doom"},
      {"J\u00f6rg", "J\x94rg"},      // o with diaeresis, PC 148
      {"\u00d8rsted", "?rsted"},     // the PC has no O with stroke
      {"\u65e5\u672c", "??"},        // one "?" a character
      {"\u2591\u00e9", "\xb0\x82"},  // a shade block and e acute
      {std::string("a\xff"
                   "b"),
       "a?b"},                               // not UTF-8
      {std::string("\xc3"), "?"},            // cut short
      {std::string("\xc0\xaf"), "??"},       // an overlong "/"
      {std::string("\xed\xa0\x80"), "???"},  // a surrogate
      {"tab\there", "tab?here"},             // a control character takes a cell too
  };
  for (const Case& c : cases) EXPECT_EQ(dos::PcText(c.host), c.pc) << Printable(c.host);
}
