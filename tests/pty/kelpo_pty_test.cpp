// kelpo, the installed program, on a terminal: what a person sees on the screen
// and what becomes of DOOM.EXE, for each way a run can go.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "doom_versions.h"
#include "noise_bytes.h"
#include "tmux_session.h"
#include "unwritable_file.h"

namespace {

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;

const std::string kKelpo = std::string(VOSKAR_STAGE_BIN) + "/kelpo";

// DOOM 1.2 holds this text at this 0-based offset of DOOM.EXE.
constexpr auto kAnchorOffset = static_cast<std::size_t>(doom::AnchorPosition - 1);
constexpr std::string_view kAnchor = doom::AnchorText;
constexpr std::size_t kDoomSize = 580000;

const char* const kUsage[] = {"EXAMPLE:  C:\\Kelpo mine.str",
                              "this program takes a string table file name as it's",
                              "argument, to make a string table use KelpoTab"};
const char* const kNotDoom12[] = {"The DOOM exe is not string compatible with this program's",
                                  "string table, it is probably not DOOM Ver1.2 - this is the",
                                  "version you should be using."};
constexpr std::string_view kTitle = "Doom String Table loader by Pelmarsh";

std::string Doom12Exe(std::size_t size = kDoomSize) {
  std::string exe = ptytest::NoiseBytes(size);
  exe.replace(kAnchorOffset, kAnchor.size(), kAnchor);
  return exe;
}

// Another DOOM: the same text, but not at DOOM 1.2's place.
std::string OtherDoomExe() {
  std::string exe = ptytest::NoiseBytes(kDoomSize);
  exe.replace(kAnchorOffset + 0x1f0, kAnchor.size(), kAnchor);
  return exe;
}

// A string table as KelpoTab writes it: header, count line, records.
std::string Table(const std::string& count_text, const std::vector<std::string>& records) {
  std::string t = "Kelpo Ver1.0 String Table\r\n" + count_text + "\n";
  for (const std::string& r : records) t += r;
  return t;
}
std::string Table(const std::vector<std::string>& records) {
  return Table(std::to_string(records.size()) + "\r", records);
}
// One record with texts exactly as given (the length text ends the line).
std::string RawRecord(const std::string& position, const std::string& length,
                      const std::string& data) {
  return "##," + position + "," + length + "\n" + data + "\r\n";
}
std::string Record(std::int64_t position, const std::string& data) {
  return RawRecord(std::to_string(position), std::to_string(data.size()) + "\r", data);
}

std::string Patched(std::string exe, std::size_t offset, const std::string& bytes) {
  if (exe.size() < offset + bytes.size()) exe.resize(offset + bytes.size(), '\0');
  exe.replace(offset, bytes.size(), bytes);
  return exe;
}

// Equal bytes, or where the first few differences lie (a whole DOOM.EXE is far
// too long to print).
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  if (actual.size() != expected.size())
    r << "size " << actual.size() << ", expected " << expected.size() << "; ";
  std::size_t shown = 0, differing = 0;
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] == expected[i]) continue;
    ++differing;
    if (shown++ < 8) {
      char line[64];
      std::snprintf(line, sizeof line, "offset %zu: 0x%02x, expected 0x%02x; ", i,
                    static_cast<unsigned char>(actual[i]), static_cast<unsigned char>(expected[i]));
      r << line;
    }
  }
  return r << differing << " differing bytes in the common length";
}

// kelpo's exit status after a message of failure.
constexpr int kFailed = 1;

class KelpoOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(std::filesystem::exists(kKelpo)) << kKelpo << " is not installed";
  }

  // Runs kelpo in the DOOM directory with the arguments given, to its end, and
  // returns its last screen. kelpo needs no key; it ends with status 0 when it
  // applied the table or showed its usage, kFailed after a message of failure.
  ScreenShot Run(const std::vector<std::string>& args, int status = 0) {
    std::vector<std::string> argv = {kKelpo};
    argv.insert(argv.end(), args.begin(), args.end());
    TmuxSession t(Program(argv).In(doom_.Path()));
    ScreenShot s = t.WaitForExit();
    EXPECT_EQ(s.ExitSignal(), 0) << s;
    EXPECT_EQ(s.ExitStatus(), status) << s;
    EXPECT_FALSE(t.BellRang()) << s;
    return s;
  }
  ScreenShot Run(const std::string& arg, int status = 0) {
    return Run(std::vector<std::string>{arg}, status);
  }

  // A table in the DOOM directory next to a DOOM 1.2 DOOM.EXE; runs kelpo on it.
  ScreenShot Load(const std::string& table, int status = 0) {
    doom_.Write("DOOM.EXE", exe_);
    doom_.Write("KQ-18.STR", table);
    return Run("kq-18.str", status);
  }
  std::string DoomExe() const { return doom_.Read("DOOM.EXE"); }

  // The rows 1 to 3 hold these texts, the rest of the screen is blank, and the
  // cursor stands below the last one.
  static void ExpectOnlyLines(const ScreenShot& s, const std::vector<std::string>& lines) {
    int row = 1;
    for (const std::string& line : lines) EXPECT_EQ(s.Trimmed(row++), line) << s;
    EXPECT_TRUE(s.BlankRows(row, s.Rows())) << s;
    EXPECT_EQ(s.CursorRow(), row) << s;
    EXPECT_EQ(s.CursorCol(), 1) << s;
  }
  static void ExpectTitleThen(const ScreenShot& s, const std::string& row2,
                              const std::string& row3 = "") {
    std::vector<std::string> lines = {std::string(kTitle), row2};
    if (!row3.empty()) lines.push_back(row3);
    ExpectOnlyLines(s, lines);
  }

  ScratchDir doom_;
  const std::string exe_ = Doom12Exe();
};

TEST_F(KelpoOnATerminal, WithoutAnArgumentShowsHowItIsUsed) {
  ScreenShot s = Run(std::vector<std::string>{});
  ExpectOnlyLines(s, {kUsage[0], kUsage[1], kUsage[2]});
  EXPECT_EQ(s.Colours(1, 1, 27), std::string(27, '7'));
  EXPECT_EQ(s.At(2, 1).bg, 0);
  EXPECT_TRUE(doom_.Names().empty());
}

// Each refusal: its message alone on the screen, status 1, and the DOOM
// directory as it was (no file made, none changed). The checks come in
// kelpo's order: the table is looked for first, then DOOM.EXE, then the
// table's header, then DOOM 1.2's anchor.
TEST_F(KelpoOnATerminal, EachRefusalShowsItsMessageAndChangesNothing) {
  const std::string table = Table({Record(100, "abc")});
  const std::vector<std::string> not_doom12 = {kNotDoom12[0], kNotDoom12[1], kNotDoom12[2]};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string arg;
    std::vector<std::string> lines;
  } const cases[] = {
      {"a missing table", {{"DOOM.EXE", exe_}}, "mine.str", {"String Table file not found"}},
      {"neither file", {}, "mine.str", {"String Table file not found"}},
      {"a missing DOOM.EXE", {{"MINE.STR", table}}, "mine.str", {"DOOM.EXE not found"}},
      {"a missing DOOM.EXE and a file that is no table",
       {{"MINE.STR", "not a table"}},
       "mine.str",
       {"DOOM.EXE not found"}},
      {"a file that is no table, named in capitals",
       {{"DOOM.EXE", exe_}, {"mine.str", "This is a text file, not a table.\r\n1\r\n"}},
       "mine.str",
       {"MINE.STR is Not a string table"}},
      {"the header in other letter case",
       {{"DOOM.EXE", exe_}, {"KQ-18.STR", "kelpo ver1.0 string table\r\n0\r\n"}},
       "kq-18.str",
       {"KQ-18.STR is Not a string table"}},
      {"a wrong header and another DOOM",
       {{"DOOM.EXE", OtherDoomExe()}, {"MINE.STR", "not a table"}},
       "mine.str",
       {"MINE.STR is Not a string table"}},
      {"another DOOM version",
       {{"DOOM.EXE", OtherDoomExe()}, {"KQ-18.STR", table}},
       "kq-18.str",
       not_doom12},
      {"an executable that ends inside the anchor (not extended)",
       {{"DOOM.EXE", Doom12Exe().substr(0, kAnchorOffset + 20)}, {"KQ-18.STR", table}},
       "kq-18.str",
       not_doom12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : doom_.Names()) std::filesystem::remove(doom_ / name);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) {
      doom_.Write(name, bytes);
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ExpectOnlyLines(Run(c.arg, kFailed), c.lines);
    EXPECT_EQ(doom_.Names(), names);
    for (const auto& [name, bytes] : c.files)
      EXPECT_TRUE(SameBytes(doom_.Read(name), bytes)) << name;
  }
}

TEST_F(KelpoOnATerminal, TheTitleScreenIsLightGreyOnBlack) {
  ScreenShot s = Load(Table({}));
  EXPECT_EQ(s.Colours(1, 1, 36), std::string(36, '7'));
  EXPECT_EQ(s.Colours(2, 1, 17), std::string(17, '7'));
  EXPECT_EQ(s.At(1, 1).bg, 0);
}

// A terminal smaller than 80x24 holds no work up: kelpo shows what fits of
// its screen, applies the table and ends, alone as in an installation.
TEST_F(KelpoOnATerminal, ATerminalOf70x20GetsTheWorkDoneAndWhatFitsOfTheScreen) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", Table({Record(100, "abc"), Record(5000, "HELLO")}));
  TmuxSession t(Program({kKelpo, "kq-18.str"}).In(doom_.Path()).Size(70, 20));
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.ExitStatus(), 0) << s;
  EXPECT_EQ(s.Cols(), 70);
  EXPECT_EQ(s.Trimmed(1), kTitle) << s;
  EXPECT_EQ(s.Trimmed(2), "Inserting Strings  2") << s;
  EXPECT_FALSE(s.Contains("This needs a terminal")) << s;
  EXPECT_TRUE(SameBytes(DoomExe(), Patched(Patched(exe_, 99, "abc"), 4999, "HELLO")));
}

// A table applied: the title, the count of records written at column 20
// (more digits overwriting the number before), and DOOM.EXE with exactly the
// records' bytes replaced.
TEST_F(KelpoOnATerminal, ATableIsAppliedRecordByRecord) {
  using Edit = std::pair<std::size_t, std::string>;  // 0-based offset, bytes
  const std::string data = std::string("a\r\n##,9,9\r\n\0\xff", 13);
  std::vector<std::string> twelve;
  std::vector<Edit> twelve_edits;
  for (int k = 1; k <= 12; ++k) {
    std::string text = "r" + std::to_string(k);
    twelve.push_back(Record(1000 + 10 * k, text));
    twelve_edits.push_back({static_cast<std::size_t>(999 + 10 * k), text});
  }
  struct Case {
    const char* what;
    std::string table;
    std::string row2;
    std::vector<Edit> edits;
  } const cases[] = {
      {"no records", Table({}), "Inserting Strings", {}},
      {"an empty count line: no records", Table("", {Record(100, "abc")}), "Inserting Strings", {}},
      {"one record", Table({Record(100, "abc")}), "Inserting Strings  1", {{99, "abc"}}},
      {"two records",
       Table({Record(100, "abc"), Record(5000, "HELLO")}),
       "Inserting Strings  2",
       {{99, "abc"}, {4999, "HELLO"}}},
      {"twelve records", Table(twelve), "Inserting Strings  12", twelve_edits},
      {"records of no length, counted",
       Table({RawRecord("1000", "0\r", ""), RawRecord("2000", "-5\r", "")}),
       "Inserting Strings  2",
       {}},
      {"data with line ends, commas and markers",
       Table({Record(300, data), Record(400, "z")}),
       "Inserting Strings  2",
       {{299, data}, {399, "z"}}},
      {"records beyond the count left alone",
       Table("1\r", {Record(100, "abc"), Record(200, "def")}),
       "Inserting Strings  1",
       {{99, "abc"}}},
      // 1.5 rounds to 2 records, " 1 E2" is 100 and 2.5 rounds to an even 2.
      {"number texts read as BASIC reads numbers",
       Table("1.5\r", {RawRecord(" 1 E2", "2.5\r", "ab"), RawRecord("1e3", "1", "Z")}),
       "Inserting Strings  2",
       {{99, "ab"}, {999, "Z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenShot s = Load(c.table);
    ExpectTitleThen(s, c.row2);
    std::string want = exe_;
    for (const auto& [offset, bytes] : c.edits) want = Patched(want, offset, bytes);
    EXPECT_TRUE(SameBytes(DoomExe(), want));
  }
}

TEST_F(KelpoOnATerminal, WritingPastTheEndGrowsTheFile) {
  ScreenShot s = Load(Table({Record(kDoomSize + 11, "xyz")}));
  ExpectTitleThen(s, "Inserting Strings  1");
  std::string after = DoomExe();
  ASSERT_EQ(after.size(), kDoomSize + 13);
  EXPECT_TRUE(SameBytes(after, Patched(exe_, kDoomSize + 10, "xyz")));
  EXPECT_EQ(after.substr(kDoomSize, 10), std::string(10, '\0'));
}

TEST_F(KelpoOnATerminal, NamesAreMatchedWithoutRegardToCase) {
  doom_.Write("doom.exe", exe_);
  doom_.Write("Kq-18.Str", Table({Record(100, "abc")}));
  ScreenShot s = Run("KQ-18.str");
  ExpectTitleThen(s, "Inserting Strings  1");
  EXPECT_TRUE(SameBytes(doom_.Read("doom.exe"), Patched(exe_, 99, "abc")));
  EXPECT_EQ(doom_.Names(), (std::vector<std::string>{"Kq-18.Str", "doom.exe"}));
}

// A table that would end the run half way is refused before the first byte is
// written: DOOM.EXE is either patched in full or left as it was.
TEST_F(KelpoOnATerminal, ABadMarkerAfterAGoodRecordLeavesDoomExeAsItWas) {
  ScreenShot s = Load(Table({Record(100, "abc"), "#!," + Record(200, "def").substr(3)}), kFailed);
  ExpectTitleThen(s, "Inserting Strings", "String table is corrupt");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, FewerRecordsThanCountedIsACorruptTable) {
  ScreenShot s = Load(Table("3\r", {Record(100, "abc"), Record(200, "def")}), kFailed);
  ExpectTitleThen(s, "Inserting Strings", "String table is corrupt");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, ATableCutInsideDataIsACorruptTable) {
  std::string table = Table({Record(100, "abc"), Record(200, "defgh")});
  table.resize(table.size() - 5);  // "gh\r\n" and one more byte missing
  ScreenShot s = Load(table, kFailed);
  ExpectTitleThen(s, "Inserting Strings", "String table is corrupt");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, APositionBeforeTheFirstByteEndsWithTheDoomMessage) {
  ScreenShot s = Load(Table({Record(100, "abc"), Record(0, "x")}), kFailed);
  ExpectTitleThen(s, "Inserting Strings", "DOOM.EXE not found");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, ACountTooBigForItsFieldEndsWithTheDoomMessage) {
  ScreenShot s = Load(Table("40000\r", {Record(100, "abc")}), kFailed);
  ExpectTitleThen(s, "Inserting Strings", "DOOM.EXE not found");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, ALengthOfHalfPastTheLimitEndsWithTheDoomMessage) {
  ScreenShot s = Load(Table({RawRecord("100", "32767.5\r", "abc")}), kFailed);
  ExpectTitleThen(s, "Inserting Strings", "DOOM.EXE not found");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, ATableCutInsideANumberEndsAtOnce) {
  // The line feed that would end the length text never comes.
  ScreenShot s = Load(Table("2\r", {Record(100, "abc")}) + "##,200,3", kFailed);
  ExpectTitleThen(s, "Inserting Strings", "DOOM.EXE not found");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, ADoomExeThatCannotBeWrittenFailsAtTheFirstWrite) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", Table({Record(100, "abc"), Record(200, "def")}));
  ScreenShot s;
  {
    ptytest::Unwritable lock(doom_ / "DOOM.EXE");
    if (!lock.Ok()) GTEST_SKIP() << "cannot make a file unwritable here";
    s = Run("kq-18.str", kFailed);
  }
  ExpectTitleThen(s, "Inserting Strings", "DOOM.EXE not found");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

// An unwritable DOOM.EXE matters only when there is something to write.
TEST_F(KelpoOnATerminal, ADoomExeThatCannotBeWrittenTakesATableThatWritesNothing) {
  struct Case {
    std::string table, row2;
  } const cases[] = {
      {Table("0\r", {}), "Inserting Strings"},
      {Table({RawRecord("100", "0\r", "")}), "Inserting Strings  1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row2);
    doom_.Write("DOOM.EXE", exe_);
    doom_.Write("KQ-18.STR", c.table);
    ScreenShot s;
    {
      ptytest::Unwritable lock(doom_ / "DOOM.EXE");
      if (!lock.Ok()) GTEST_SKIP() << "cannot make a file unwritable here";
      s = Run("kq-18.str");
    }
    ExpectTitleThen(s, c.row2);
    EXPECT_TRUE(SameBytes(DoomExe(), exe_));
  }
}

// A record cut short by the end of the file fails first by its position.
TEST_F(KelpoOnATerminal, ACutRecordAtABadPositionEndsWithTheDoomMessage) {
  std::string table = Table({Record(0, "abcde"), Record(200, "x")});
  table.resize(table.find("abcde") + 2);
  ScreenShot s = Load(table, kFailed);
  ExpectTitleThen(s, "Inserting Strings", "DOOM.EXE not found");
  EXPECT_TRUE(SameBytes(DoomExe(), exe_));
}

TEST_F(KelpoOnATerminal, AFullTableOf32767RecordsIsWrittenToTheEnd) {
  std::vector<std::string> records;
  std::string want = exe_;
  for (int k = 1; k <= 32767; ++k) {
    std::string data(1, static_cast<char>('A' + k % 26));
    records.push_back(Record(k, data));
    want[static_cast<std::size_t>(k - 1)] = data[0];
  }
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("BIG.STR", Table(records));
  TmuxSession t(Program({kKelpo, "big.str"}).In(doom_.Path()));
  ScreenShot s = t.WaitForExit(std::chrono::seconds(60));
  EXPECT_EQ(s.ExitStatus(), 0) << s;
  ExpectTitleThen(s, "Inserting Strings  32767");
  EXPECT_TRUE(SameBytes(DoomExe(), want));
}

// At a shell prompt, as a person runs it: kelpo takes the screen from the top,
// and gives the terminal back as it found it, echo and line editing included.
TEST_F(KelpoOnATerminal, AtAShellPromptItClearsTheScreenAndGivesTheTerminalBack) {
  doom_.Write("DOOM.EXE", exe_);
  TmuxSession t(Program({"/bin/sh"}).In(doom_.Path()).Env("PS1", "C> ").Env("ENV", ""));
  t.WaitForText("C>");
  t.Type("echo earlier output");
  t.Press("Enter");
  t.WaitFor([](const ScreenShot& s) { return s.Trimmed(2) == "earlier output"; }, "the echo");
  t.Type(kKelpo);
  t.Press("Enter");
  ScreenShot s = t.WaitFor(
      [](const ScreenShot& x) { return x.Trimmed(3) == kUsage[2] && x.Trimmed(4) == "C>"; },
      "the usage text and a new prompt below it");
  EXPECT_EQ(s.Trimmed(1), kUsage[0]) << s;
  EXPECT_EQ(s.Trimmed(2), kUsage[1]) << s;
  EXPECT_FALSE(s.Contains("earlier output")) << s;
  EXPECT_EQ(s.CursorRow(), 4);
  EXPECT_EQ(s.CursorCol(), 4);

  t.Type("echo still $((6*7))");
  t.Press("Enter");
  s = t.WaitFor([](const ScreenShot& x) { return x.Trimmed(5) == "still 42"; },
                "the shell to echo the line and run it");
  EXPECT_EQ(s.Trimmed(4), "C> echo still $((6*7))") << s;
  EXPECT_EQ(s.Colours(5, 1, 8), std::string(8, '.')) << "colours left set after the run" << s;
  t.Type("exit");
  t.Press("Enter");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

}  // namespace
