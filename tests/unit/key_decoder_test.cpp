// Terminal bytes to DOS key texts.

#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

using dos::KeyDecoder;
using unit::Printable;
using Keys = std::vector<std::string>;

namespace {

std::string Ext(int scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

// Every key the bytes give, with a timeout after the last byte when asked.
Keys Decode(KeyDecoder& d, const std::string& bytes, bool timeout = false) {
  for (unsigned char b : bytes) d.Feed(b);
  if (timeout) d.Timeout();
  Keys keys;
  while (d.HasKey()) keys.push_back(d.TakeKey());
  return keys;
}

std::string Show(const Keys& keys) {
  std::string s;
  for (const auto& k : keys) s += Printable(k) + " ";
  return s;
}

TEST(KeyDecoder, ExtendedKeysGiveAZeroByteAndTheScanCode) {
  struct Case {
    const char* bytes;
    int scan;
  } const cases[] = {
      // function keys: xterm SS3 and "ESC [ n ~" forms, the Linux console's "ESC [ [ x"
      {"\x1bOP", 59},
      {"\x1bOQ", 60},
      {"\x1bOR", 61},
      {"\x1bOS", 62},
      {"\x1b[11~", 59},
      {"\x1b[12~", 60},
      {"\x1b[13~", 61},
      {"\x1b[14~", 62},
      {"\x1b[15~", 63},
      {"\x1b[17~", 64},
      {"\x1b[18~", 65},
      {"\x1b[19~", 66},
      {"\x1b[20~", 67},
      {"\x1b[21~", 68},
      {"\x1b[23~", 133},
      {"\x1b[24~", 134},
      {"\x1b[[A", 59},
      {"\x1b[[B", 60},
      {"\x1b[[C", 61},
      {"\x1b[[D", 62},
      {"\x1b[[E", 63},
      // cursor keys, CSI and SS3 (application mode)
      {"\x1b[A", 72},
      {"\x1b[B", 80},
      {"\x1b[C", 77},
      {"\x1b[D", 75},
      {"\x1b[H", 71},
      {"\x1b[F", 79},
      {"\x1bOA", 72},
      {"\x1bOB", 80},
      {"\x1bOC", 77},
      {"\x1bOD", 75},
      {"\x1bOH", 71},
      {"\x1bOF", 79},
      // editing keys
      {"\x1b[1~", 71},
      {"\x1b[7~", 71},
      {"\x1b[4~", 79},
      {"\x1b[8~", 79},
      {"\x1b[2~", 82},
      {"\x1b[3~", 83},
      {"\x1b[5~", 73},
      {"\x1b[6~", 81},
      // with Shift, Ctrl or Alt held
      {"\x1b[1;5A", 72},
      {"\x1b[1;2D", 75},
      {"\x1b[1;3C", 77},
      {"\x1b[1;5H", 71},
      {"\x1b[1;2F", 79},
      {"\x1b[3;5~", 83},
      {"\x1b[5;2~", 73},
      {"\x1b[15;2~", 63},
      {"\x1b[24;5~", 134},
      {"\x1b[1;2P", 59},
      {"\x1b[1;5S", 62},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(Show(Decode(d, c.bytes)), Show({Ext(c.scan)})) << Printable(c.bytes);
    EXPECT_FALSE(d.Pending()) << Printable(c.bytes);
  }
}

TEST(KeyDecoder, OrdinaryKeysAndSequencesInARow) {
  struct Case {
    std::string bytes;
    bool timeout;
    Keys keys;
  } const cases[] = {
      {"a", false, {"a"}},
      {"\r", false, {"\r"}},
      {"\x7f", false, {"\b"}},
      {"\b", false, {"\b"}},
      {"\t", false, {"\t"}},
      {"1234", false, {"1", "2", "3", "4"}},
      {"a\x1b[Ab", false, {"a", Ext(72), "b"}},
      {"\x1b[B\x1b[B", false, {Ext(80), Ext(80)}},
      {"\x1b", true, {"\x1b"}},
      {"\x1b\x1b", true, {"\x1b", "\x1b"}},
      {"\x1b\x1b[A", false, {"\x1b", Ext(72)}},
      // Escape and one more byte at once: Alt with that key, as DOS numbers it
      {"\x1b"
       "1\x1b"
       "2\x1b"
       "9\x1b"
       "0",
       false,
       {Ext(0x78), Ext(0x79), Ext(0x80), Ext(0x81)}},
      {"\x1bq\x1bp\x1b"
       "a\x1bl\x1bz\x1bm",
       false,
       {Ext(0x10), Ext(0x19), Ext(0x1E), Ext(0x26), Ext(0x2C), Ext(0x32)}},
      {"\x1bX\x1b-\x1b=\x1b\r\x1b\x7f",
       false,
       {Ext(0x2D), Ext(0x82), Ext(0x83), Ext(0x1C), Ext(0x0E)}},
      {"\x1b[", true, {Ext(0x1A)}},
      {"\x1bO", true, {Ext(0x18)}},
      {"\x1b[Z", false, {Ext(15)}},  // Shift+Tab
      // sequences and Alt keys this table lacks are still one key each, with a
      // scan code nothing acts on
      {"\x1b[99~x", false, {Ext(0xFF), "x"}},
      {"\x1bOxy", false, {Ext(0xFF), "y"}},
      {"\x1b[Ix\x1b[O", false, {Ext(0xFF), "x", Ext(0xFF)}},
      // mouse reports are no keys: X10 (three bytes of any value, here a
      // click in column 18, "2"), SGR and urxvt
      {"\x1b[M 2!4", false, {"4"}},
      {"\x1b[<0;10;20Mz\x1b[<0;10;20m", false, {"z"}},
      {"\x1b[32;18;3M1", false, {"1"}},
      // rxvt's Shift+Home, Shift+End, Shift+Delete and Ctrl+Home
      {"\x1b[7$\x1b[8$\x1b[3$\x1b[7^2", false, {Ext(71), Ext(79), Ext(83), Ext(71), "2"}},
      {"\x1b[200~q", false, {Ext(0xFF), "q"}},
      {"\x1b[[Z", false, {Ext(0xFF)}},
      {"\x1b\x01\x1b\xe9", false, {Ext(0xFF), Ext(0xFF)}},
      {"\x1b[1;5", true, {Ext(0xFF)}},
      {"\x1b[" + std::string(40, '1') + "~x", false, {Ext(0xFF), "x"}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(Show(Decode(d, c.bytes, c.timeout)), Show(c.keys)) << Printable(c.bytes);
    if (c.timeout) d.Timeout();  // a second delay: the rest of a cut sequence no longer awaited
    EXPECT_FALSE(d.Pending()) << Printable(c.bytes);
  }
}

// The wait for the rest of a sequence: a second unless ESCDELAY says
// otherwise in milliseconds, as curses has it, and never more than a minute.
TEST(KeyDecoder, TheEscapeDelayIsASecondUnlessEscdelaySaysOtherwise) {
  struct Case {
    const char* escdelay;  // nullptr: not set
    int ms;
  } const cases[] = {
      {nullptr, 1000}, {"", 1000},     {"fast", 1000},   {"-5", 1000},       {"25", 25},
      {"0", 0},        {"200ms", 200}, {"60000", 60000}, {"9999999", 60000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::KeyDecoder::EscapeDelayOf(c.escdelay), c.ms)
        << (c.escdelay ? c.escdelay : "(not set)");
  EXPECT_EQ(dos::KeyDecoder::EscapeDelayMs(),
            dos::KeyDecoder::EscapeDelayOf(std::getenv("ESCDELAY")));
}

TEST(KeyDecoder, AnEscapeWaitsForTheRestOfItsSequence) {
  KeyDecoder d;
  EXPECT_EQ(Decode(d, "\x1b"), Keys{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Decode(d, "["), Keys{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Decode(d, "1;5"), Keys{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Show(Decode(d, "A")), Show({Ext(72)}));
  EXPECT_FALSE(d.Pending());
  d.Timeout();
  EXPECT_FALSE(d.HasKey()) << "a timeout with nothing pending gives no key";
}

// A key split by a slow link: what came before the delay ran out is one key
// (Escape, an Alt key, or one nothing acts on), and the rest of a control
// sequence, when it comes, is dropped through its final byte, never taken
// for digits the menu acts on. What follows it is keys again.
TEST(KeyDecoder, TheRestOfASequenceCutByTheDelayIsNoKeys) {
  struct Case {
    std::string before, after;
    Keys keys;
    bool later = false;  // a whole delay more passed before `after` came
  } const cases[] = {
      {"\x1b[", "2~", {Ext(0x1A)}},                // Insert cut after ESC [
      {"\x1b[2", "~", {Ext(0xFF)}},                // ... after its digit
      {"\x1b[2", "4~2", {Ext(0xFF), "2"}},         // F12, then a real 2
      {"\x1b[2", "1~", {Ext(0xFF)}},               // F10
      {"\x1b[1", "3~1", {Ext(0xFF), "1"}},         // F3 as some terminals send it
      {"\x1b[1;5", "A", {Ext(0xFF)}},              // Ctrl+Up
      {"\x1b[", "\r", {Ext(0x1A), "\r"}},          // a control byte is a key again
      {"\x1b[2", "\x1b[A", {Ext(0xFF), Ext(72)}},  // and so is a new sequence
      {"\x1b", "2", {"\x1b", "2"}},                // Escape, then 2: two keys
      {"\x1bO", "R", {Ext(0x18), "R"}},            // Alt+O, then R
      // Alt+[ typed alone: after the next delay digits are keys again
      {"\x1b[", "23", {Ext(0x1A), "2", "3"}, true},
      {"\x1b[1;5", "4", {Ext(0xFF), "4"}, true},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    Keys keys = Decode(d, c.before, true);
    if (c.later) d.Timeout();
    for (const std::string& k : Decode(d, c.after)) keys.push_back(k);
    EXPECT_EQ(Show(keys), Show(c.keys)) << Printable(c.before) << " | " << Printable(c.after);
  }
}

// The bytes of a cursor position report are the key they are on a terminal
// (F3 with Shift): nothing asks the terminal for its cursor.
TEST(KeyDecoder, ACursorReportIsF3WithAModifier) {
  KeyDecoder d;
  EXPECT_EQ(Show(Decode(d, "\x1b[1;2R\x1b[12;34R")), Show({Ext(61), Ext(61)}));
}

}  // namespace
