// What a DOS program wrote, as the terminal is to show it: line ends, the end
// mark, and lines longer than the DOS screen is wide.

#include "dos_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostText, LinesEndAsTheHostsAndWrapAtColumn80) {
  const std::string a80(80, 'a'), b20(20, 'b');
  struct Case {
    const char* what;
    std::string dos, host;
  } const cases[] = {
      {"CR LF and the end mark", "one\r\ntwo\r\n\x1a", "one\ntwo\n"},
      {"exactly 80 columns: no extra row", a80 + "\r\n" + b20, a80 + "\n" + b20},
      {"100 columns: two rows", a80 + b20 + "\r\n", a80 + "\n" + b20 + "\n"},
      {"a carriage return starts the count again", a80 + "\r" + b20, a80 + "\r" + b20},
      {"tabs count to the next stop", "\t" + std::string(72, 'a') + "bc",
       "\t" + std::string(72, 'a') + "\nbc"},
      {"a backspace takes a column back", a80 + "\bxy", a80 + "\bx\ny"},
  };
  for (const Case& c : cases) EXPECT_EQ(dosshell::HostText(c.dos), c.host) << c.what;
}

// On a terminal the cursor leaves column 80 with the character written there:
// a blank written and taken back moves it on a terminal that wraps before the
// next character only, and is written over on one that has wrapped already.
TEST(HostText, OnATerminalTheCursorGoesToTheNextRowWithThe80thCharacter) {
  const std::string a80(80, 'a'), b20(20, 'b');
  struct Case {
    const char* what;
    std::string dos, host;
  } const cases[] = {
      {"exactly 80 columns and CR LF: an empty row", a80 + "\r\n" + b20, a80 + " \b\n" + b20},
      {"100 columns: two rows", a80 + b20 + "\r\n", a80 + " \b" + b20 + "\n"},
      {"79 columns: no wrap", std::string(79, 'a') + "\r\n", std::string(79, 'a') + "\n"},
      {"a tab past column 80: the next character on the next row", std::string(75, 'a') + "\tb",
       std::string(75, 'a') + "\t\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(dosshell::HostText(c.dos, true), c.host) << c.what;
}

}  // namespace
