// PC characters (code page 437) in the terminal's character set: UTF-8 where
// the locale says so, ASCII with "?" for the rest otherwise. The locale is
// read once a process, so each case runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "terminal_display.h"

namespace {

// In a new process with the locale given: exits 0 when the glyphs are those.
void ExpectGlyphs(const char* locale, const char* e_acute, const char* block, const char* smile) {
  EXPECT_EXIT(
      {
        ::setenv("LC_ALL", locale, 1);
        bool ok = dos::TerminalGlyph(0x82) == e_acute && dos::TerminalGlyph(0xDB) == block &&
                  dos::TerminalGlyph(0x01) == smile && dos::TerminalGlyph('A') == "A" &&
                  dos::TerminalGlyph(0) == " " && dos::TerminalGlyph(0xFF) == " ";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << locale;
}

TEST(TerminalGlyph, FollowsTheLocalesCharacterSet) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ExpectGlyphs("C.UTF-8", "\xc3\xa9", "\xe2\x96\x88", "\xe2\x98\xba");
  ExpectGlyphs("en_US.utf8@euro", "\xc3\xa9", "\xe2\x96\x88", "\xe2\x98\xba");
  ExpectGlyphs("de_DE.ISO-8859-1", "?", "?", "?");
  ExpectGlyphs("C", "?", "?", "?");
  ExpectGlyphs("POSIX", "?", "?", "?");
}

}  // namespace
