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

}  // namespace
