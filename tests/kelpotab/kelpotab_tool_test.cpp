// The installed kelpotab: tables it makes are applied by the installed kelpo
// and undone again; show and check read tables as kelpo does, and their
// verdicts agree with what kelpo does with the same files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "doom_versions.h"
#include "run.h"
#include "scratch_dir.h"
#include "table_writer.h"

using ::testing::HasSubstr;
using testsupport::Run;
using testsupport::RunResult;
using testsupport::ScratchDir;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Table positions count from 1 and std::string offsets from 0, so position 471325 is offset 471324
// here. Offsets passed to Flip and NearAnchor are 0-based; numbers written into a table need one
// added.
constexpr auto kAnchorOffset = static_cast<std::size_t>(doom::AnchorPosition - 1);  // 0-based
constexpr std::string_view kAnchor = doom::AnchorText;
const std::string kHeader = "Kelpo Ver1.0 String Table\r\n";

// A DOOM 1.2 stand-in: reproducible bytes of every value, with the anchor text.
std::string OriginalExe(std::size_t size = 720000) {
  // The generator is seeded with a constant, so two calls with the same size give the same bytes,
  // and a shorter result is the beginning of a longer one. The size must reach past the anchor:
  // below 471324, replace throws, and a little above it the 33-character text would make the
  // string longer than asked.
  std::mt19937 gen(12);
  std::string exe(size, '\0');
  for (char& c : exe) c = static_cast<char>(gen() & 0xFF);
  exe.replace(kAnchorOffset, kAnchor.size(), kAnchor);
  return exe;
}

// True when a run comes closer than 64 bytes to the anchor text on either side. For one byte that
// means offsets 471260 to 471420. Changes keep out of this range because kelpo looks for the
// anchor in the modified executable too, when it applies the undo table.
bool NearAnchor(std::size_t offset, std::size_t length) {
  return offset < kAnchorOffset + kAnchor.size() + 64 && offset + length + 64 > kAnchorOffset;
}

void Flip(std::string& exe, std::size_t offset, std::size_t length) {
  // XOR with a value other than zero makes the new byte differ from the old one, so a flipped run
  // has no unchanged byte in it. Flipping the same byte a second time brings the old value back.
  for (std::size_t i = offset; i < offset + length; ++i) exe[i] = static_cast<char>(exe[i] ^ 0x5A);
}

// GoogleTest takes letters, digits and underscores in the names of parameterised tests, so other
// characters become underscores: "position 0" gives "position_0". Two cases whose names differ
// only in such characters would collide, and GoogleTest rejects duplicates.
std::string Name(std::string n) {
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

RunResult Kelpotab(const ScratchDir& dir, const std::vector<std::string>& args) {
  return Run("kelpotab", args, dir.Path());
}
// kelpo is given the table alone and finds its target by the fixed name DOOM.EXE in the directory
// it runs in. A test must therefore write DOOM.EXE into `dir` first, whatever name it used for
// kelpotab's executable.
RunResult Kelpo(const ScratchDir& dir, const std::string& table) {
  return Run("kelpo", {table}, dir.Path());
}

// ---- make, then kelpo forward and back -------------------------------------

struct RoundTripCase {
  const char* name;
  // Changes the executable in place. It must keep the size, because make refuses two files of
  // different sizes, and it must leave the anchor text alone, or kelpo would refuse to undo the
  // change.
  std::function<void(std::string&)> modify;
};

const RoundTripCase kRoundTrips[] = {
    {"a thousand scattered changes",
     [](std::string& exe) {
       // The seed is fixed, so a failure can be repeated. Lengths run from 1 to 8, and the offset
       // is taken modulo size minus length, so a run stops at least one byte short of the end; the
       // last byte has its own case below. Runs may overlap and restore bytes, which does no harm,
       // as the test compares with the file that results.
       std::mt19937 gen(7);
       // `placed` goes up after a flip and not when a run is skipped near the anchor, so exactly a
       // thousand runs are flipped.
       for (int placed = 0; placed < 1000;) {
         std::size_t length = 1 + gen() % 8, offset = gen() % (exe.size() - length);
         if (NearAnchor(offset, length)) continue;
         Flip(exe, offset, length);
         ++placed;
       }
     }},
    {"a change longer than 32767 bytes", [](std::string& exe) { Flip(exe, 100000, 70000); }},
    {"the first and the last byte",
     [](std::string& exe) {
       // These are the ends of the position range: offset 0 is position 1, and the last offset,
       // 719999, is position 720000.
       Flip(exe, 0, 1);
       Flip(exe, exe.size() - 1, 1);
     }},
    {"32767 changes that each need a record",
     [](std::string& exe) {
       // 32767 is the largest count a table can state. Steps of 20 leave 19 unchanged bytes
       // between changes, too many for make to join them. Nine steps fall near the anchor and are
       // skipped, so the last change lies at 32775 * 20 = 655500, inside the 720000 bytes; a wider
       // step or a smaller executable could run off the end.
       int placed = 0;
       for (std::size_t at = 0; placed < 32767; at += 20)
         if (!NearAnchor(at, 1)) Flip(exe, at, 1), ++placed;
     }},
};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of the
// case type. Without it, a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name;
}

class KelpotabRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// ORIGINAL.EXE and MODIFIED.EXE stay as they are, and kelpo works on DOOM.EXE alone. The order
// matters: the undo table is applied to what the first run left behind, so the second half depends
// on the first having succeeded.
TEST_P(KelpotabRoundTrip, KelpoTurnsTheOriginalIntoTheModifiedAndBack) {
  ScratchDir dir;
  const std::string original = OriginalExe();
  std::string modified = original;
  GetParam().modify(modified);
  dir.Write("ORIGINAL.EXE", original);
  dir.Write("MODIFIED.EXE", modified);
  dir.Write("DOOM.EXE", original);

  RunResult made =
      Kelpotab(dir, {"make", "ORIGINAL.EXE", "MODIFIED.EXE", "CHANGES.STR", "UNDO.STR"});
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult shown = Kelpotab(dir, {"show", "CHANGES.STR"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Nothing past the end of the executable, no number read in part.
  for (const auto& [table, exe] :
       {std::pair{"CHANGES.STR", "ORIGINAL.EXE"}, std::pair{"UNDO.STR", "MODIFIED.EXE"}}) {
    // Each table is checked against the executable it is meant for: the undo table is paired with
    // the modified file, since that is what it will find. Warnings go to the error output, so an
    // empty one shows that there was nothing for --strict to fail on.
    RunResult strict = Kelpotab(dir, {"check", "--strict", table, exe});
    EXPECT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(strict.err, "") << table;
  }

  RunResult forward = Kelpo(dir, "CHANGES.STR");
  EXPECT_EQ(forward.status, 0);
  // The comparison sits inside EXPECT_TRUE so that a failure prints kelpo's output and not two
  // binary strings of 720000 bytes.
  EXPECT_TRUE(dir.Read("DOOM.EXE") == modified) << forward.out;
  RunResult back = Kelpo(dir, "UNDO.STR");
  EXPECT_EQ(back.status, 0);
  EXPECT_TRUE(dir.Read("DOOM.EXE") == original) << back.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpotabRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& test) { return Name(test.param.name); });

TEST(KelpotabMake, TwoRunsCloseTogetherShareARecordAndDistantOnesDoNot) {
  ScratchDir dir;
  // Offsets 990 to 994 and 1007 change, which leaves 995 to 1006, 12 bytes, unchanged between
  // them. The joined record starts at position 991 and is 5 + 12 + 1 = 18 bytes long, carrying the
  // unchanged bytes as data. On its own the B would need 13 bytes around it: "##,1008,1" and two
  // CR LF pairs.
  std::string original(2000, 'o'), modified = original;
  modified.replace(990, 5, "AAAAA");
  modified.replace(1007, 1, "B");  // 12 unchanged bytes: joined
  modified.replace(1500, 1, "C");  // far away: a record of its own
  dir.Write("A.EXE", original);
  dir.Write("B.EXE", modified);
  ASSERT_EQ(Kelpotab(dir, {"make", "A.EXE", "B.EXE", "T.STR"}).status, 0);
  EXPECT_EQ(dir.Read("T.STR"),
            kHeader + "2\r\n##,991,18\r\nAAAAA" + std::string(12, 'o') + "B\r\n##,1501,1\r\nC\r\n");
}

// Host paths are taken as they stand (blanks, non-ASCII, long names), and a
// link at a table's name is replaced, never followed: the file it points to
// keeps its bytes, and a dangling link's destination is not made.
TEST(KelpotabMake, WritesTablesByHostPathsAndReplacesLinks) {
  ScratchDir dir, outside;
  std::string original(2000, 'o'), modified = original;
  modified.replace(990, 2, "AB");
  std::filesystem::create_directories(dir / "My Mods/M\u00f3dulos");
  dir.Write("My Mods/orig exe", original);
  dir.Write("My Mods/M\u00f3dulos/new exe.bin", modified);
  outside.Write("precious", "keep");
  std::filesystem::create_symlink(outside / "precious", dir / "My Mods/kq table.str");
  // Nothing called "made" exists in `outside`, so this link dangles. Opening it for writing would
  // create its destination, which the listing of `outside` at the end would show.
  std::filesystem::create_symlink(outside / "made", dir / "My Mods/undo table.str");
  RunResult made = Kelpotab(dir, {"make", "My Mods/orig exe", "My Mods/M\u00f3dulos/new exe.bin",
                                  "My Mods/kq table.str", "My Mods/undo table.str"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(dir.Read("My Mods/kq table.str"), kHeader + "1\r\n##,991,2\r\nAB\r\n");
  // The undo table has the same position and length as the forward one, but holds the original
  // bytes.
  EXPECT_EQ(dir.Read("My Mods/undo table.str"), kHeader + "1\r\n##,991,2\r\noo\r\n");
  for (const char* table : {"My Mods/kq table.str", "My Mods/undo table.str"})
    EXPECT_FALSE(std::filesystem::is_symlink(dir / table)) << table;
  EXPECT_EQ(outside.Names(), std::vector<std::string>{"precious"});
  EXPECT_EQ(outside.Read("precious"), "keep");
}

// T.STR already holds an old table in each case, so a refusal that came after the output had been
// opened would show as lost content. Status 2 stands for a wrong command line, including names
// that clash, and status 1 for input that cannot be made into a table.
TEST(KelpotabMake, RefusesWhatATableCannotDoAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::string original, modified;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // One byte in 20 changes, with 19 unchanged bytes between neighbours, so nothing is joined and
  // 720000 / 20 = 36000 records would be needed, more than the 32767 a count can state.
  std::string spread(36000 * 20, 'o');
  for (std::size_t at = 0; at < spread.size(); at += 20) spread[at] = 'm';
  const Case cases[] = {
      {"sizes differ",
       "abc",
       "abcd",
       {"make", "A.EXE", "B.EXE", "T.STR", "U.STR"},
       1,
       "differ in size (3 and 4 bytes)"},
      {"more than 32767 records",
       std::string(spread.size(), 'o'),
       spread,
       {"make", "A.EXE", "B.EXE", "T.STR"},
       1,
       "the changes need 36000 records"},
      {"a missing executable",
       "abc",
       "abd",
       {"make", "A.EXE", "NONE.EXE", "T.STR"},
       1,
       "cannot open NONE.EXE"},
      {"the table over an executable",
       "abc",
       "abd",
       {"make", "A.EXE", "B.EXE", "A.EXE"},
       2,
       "A.EXE is one of the executables"},
      {"the undo table over the table",
       "abc",
       "abd",
       {"make", "A.EXE", "B.EXE", "T.STR", "./T.STR"},
       2,
       "TABLE and UNDO name the same file"},
      {"too few names", "abc", "abd", {"make", "A.EXE", "B.EXE"}, 2, "make wants"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("A.EXE", c.original);
    dir.Write("B.EXE", c.modified);
    dir.Write("T.STR", "old table");
    RunResult r = Kelpotab(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(dir.Read("T.STR"), "old table");
    EXPECT_EQ(dir.Read("A.EXE"), c.original);
    // Comparing the whole listing also catches a U.STR or a temporary file left behind by a
    // refused run.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"A.EXE", "B.EXE", "T.STR"}));
  }
}

// An executable is looked at before it is read: a pipe with nobody writing,
// an endless device and files larger than a table can reach are each refused
// at once, with a line that says why, before a byte of them is read.
TEST(KelpotabInput, LooksAtAnExecutableBeforeReadingIt) {
  // A plain open of a pipe for reading waits until a writer comes, and /dev/zero has no end, so a
  // tool that read first and looked later would hang here instead of failing an expectation.
  struct Case {
    const char* label;
    std::function<void(const ScratchDir&)> make;  // EXE, beside A.EXE and T.STR
    std::vector<std::string> args;
    std::string message;
  };
  // truncate gives the file a size of 4294967296 bytes without storing them, so the case is quick
  // and takes hardly any disk space. The file must exist first, which is why an empty one is
  // written.
  auto sparse = [](const ScratchDir& dir, const char* name) {
    dir.Write(name, "");
    ASSERT_EQ(::truncate((dir.Path() / name).c_str(), 4LL << 30), 0);
  };
  const std::string kTooLarge = " is larger than a string table can reach (2147483647 bytes)";
  const Case cases[] = {
      {"a pipe nobody writes to",
       [](const ScratchDir& dir) { ASSERT_EQ(::mkfifo((dir.Path() / "EXE").c_str(), 0600), 0); },
       {"check", "T.STR", "EXE"},
       "EXE is not a regular file"},
      {"an endless device",
       [](const ScratchDir& dir) { fs::create_symlink("/dev/zero", dir.Path() / "EXE"); },
       {"check", "T.STR", "EXE"},
       "EXE is not a regular file"},
      {"a pipe as the modified executable",
       [](const ScratchDir& dir) { ASSERT_EQ(::mkfifo((dir.Path() / "EXE").c_str(), 0600), 0); },
       {"make", "A.EXE", "EXE", "NEW.STR"},
       "EXE is not a regular file"},
      {"a huge sparse file",
       [&](const ScratchDir& dir) { sparse(dir, "EXE"); },
       {"check", "T.STR", "EXE"},
       "EXE" + kTooLarge},
      {"two huge sparse files",
       [&](const ScratchDir& dir) {
         sparse(dir, "EXE");
         sparse(dir, "A.EXE");
       },
       {"make", "A.EXE", "EXE", "NEW.STR"},
       "A.EXE" + kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    // The small files are written before `make` runs, because one case replaces A.EXE with a
    // sparse file; the other order would put the three bytes back.
    dir.Write("A.EXE", "abc");
    dir.Write("T.STR", "table");
    c.make(dir);
    RunResult r = Kelpotab(dir, c.args);
    EXPECT_EQ(r.status, 1);
    // The whole error output is compared, so one line and no more is allowed. With two oversized
    // files, that line names A.EXE, the first on the command line.
    EXPECT_EQ(r.err, "kelpotab: " + c.message + "\n");
    EXPECT_FALSE(dir.Exists("NEW.STR"));
  }
}

// ---- show ------------------------------------------------------------------

TEST(KelpotabShow, ListsEveryRecordWithAPrintablePreview) {
  // The second record's data holds CR LF, "##," and a NUL, so the listing comes out right only if
  // data is taken by its length and not searched for line ends or markers. The `s` suffix keeps
  // the NUL in the string; without it the data would stop there at 5 bytes instead of 9. The last
  // record is 50 bytes long, past the 40 the preview shows.
  ScratchDir dir;
  dir.Write(
      "T.STR",
      kelpotab::FormatTable(
          {{1001, "HELLO"}, {471325, "\r\n##,\0\xff\"\\"s}, {9, ""}, {20, std::string(50, 'z')}}) +
          "rest");
  RunResult r = Kelpotab(dir, {"show", "T.STR"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "T.STR: a sound string table of 4 records\n"
            "     #    position length  data\n"
            "     1        1001      5  \"HELLO\"\n"
            "     2      471325      9  \"\\r\\n##,\\x00\\xFF\\\"\\\\\"\n"
            "     3           9      0  \"\"\n"
            "     4          20     50  \"" +
                std::string(40, 'z') + "...\"\n");
  EXPECT_EQ(r.err,
            "kelpotab: warning: T.STR:12: 4 bytes after the last record (\"rest\") are never "
            "read: remove them\n");
}

// A table of a count line and raw record texts, and where each record begins.
struct RawTable {
  std::string bytes;
  // Offsets are 0-based from the start of the file, header and count line included, as kelpotab
  // reports them.
  std::vector<std::size_t> offsets;
};
// The count line is taken as it stands and not compared with the records, so that a test can state
// a wrong count. The header is 27 bytes long, so after "1\r\n" the first record begins at offset
// 30.
RawTable Raw(const std::string& count_line, const std::vector<std::string>& records) {
  RawTable t{kHeader + count_line, {}};
  for (const std::string& r : records) {
    t.offsets.push_back(t.bytes.size());
    t.bytes += r;
  }
  return t;
}
// Writes a well-formed record whose length is that of its data: Rec(10, "ab") gives "##,10,2", CR
// LF, "ab", CR LF, 13 bytes. Records that are meant to be malformed are spelled out as raw text
// instead.
std::string Rec(int position, const std::string& data) {
  return "##," + std::to_string(position) + "," + std::to_string(data.size()) + "\r\n" + data +
         "\r\n";
}

struct CorruptCase {
  const char* name;
  RawTable table;
  std::string where;  // "record K at byte offset N" or how the table is refused
  const char* why;
  std::size_t listed;  // records listed before the failing one
  const char* kelpo;   // what kelpo prints for it
};

// In each case the table is sound up to the one place that fails, so `listed` is the number of
// records before it. A bad marker or data cut short makes kelpo print "String table is corrupt"; a
// number it cannot use makes it print "DOOM.EXE not found".
std::vector<CorruptCase> CorruptCases() {
  auto at = [](int k, std::size_t offset) {
    return "record " + std::to_string(k) + " at byte offset " + std::to_string(offset) + ": ";
  };
  std::vector<CorruptCase> cases;
  RawTable t = Raw("4\r\n", {Rec(10, "ab"), Rec(20, "cd"), "#!,30,1\r\ne\r\n", Rec(40, "f")});
  cases.push_back({"bad marker at record 3", t, at(3, t.offsets[2]),
                   "the record does not begin with \"##,\" (it begins with \"#!,\")", 2,
                   "String table is corrupt"});
  t = Raw("2\r\n", {Rec(10, "ab"), "##,20,10\r\nabc"});
  cases.push_back({"truncated data", t, at(2, t.offsets[1]),
                   "the file ends inside the record's data (position 20, length 10, but only 3 "
                   "data bytes follow)",
                   1, "String table is corrupt"});
  // The count asks for a third record where the file has ended, so the reported offset is the
  // file's size: 27 + 3 + 13 + 13 = 56.
  t = Raw("3\r\n", {Rec(10, "ab"), Rec(20, "cd")});
  cases.push_back(
      {"count larger than the records", t, at(3, t.bytes.size()),
       "the record does not begin with \"##,\" (the file ends where the record should begin)", 2,
       "String table is corrupt"});
  // Positions count from 1, so 0 is the nearest value below the range. kelpo prints "DOOM.EXE not
  // found" for it although the test has put DOOM.EXE in the directory; the message is matched as
  // text and says nothing about the file.
  t = Raw("2\r\n", {Rec(10, "ab"), "##,0,1\r\nx\r\n"});
  cases.push_back({"position 0", t, at(2, t.offsets[1]),
                   "a position below 1 (position 0, length 1; the position text \"0\" is read "
                   "as 0; a position is 1 to 2147483647)",
                   1, "DOOM.EXE not found"});
  // Reading stops at the "x", which leaves 0. The report gives both the text and the part that was
  // read, so the cause can be seen.
  t = Raw("1\r\n", {"##,0x69000,1\r\nx\r\n"});
  cases.push_back({"a hexadecimal position", t, at(1, t.offsets[0]),
                   "a position below 1 (position 0, length 1; the position text \"0x69000\" is "
                   "read as 0, from \"0\"; a position is 1 to 2147483647)",
                   0, "DOOM.EXE not found"});
  // The length is the last number on its line, and its text keeps the CR, hence "40000\r" in the
  // message. A position ends at a comma and so shows no CR.
  t = Raw("2\r\n", {Rec(10, "ab"), "##,20,40000\r\nx\r\n"});
  cases.push_back({"length out of range", t, at(2, t.offsets[1]),
                   "a number out of range (the length text \"40000\\r\" is read as 40000; a "
                   "length is at most 32767)",
                   1, "DOOM.EXE not found"});
  t = Raw("1\r\n", {"##,3000000000,1\r\nx\r\n"});
  cases.push_back({"position out of range", t, at(1, t.offsets[0]),
                   "a number out of range (the position text \"3000000000\" is read as "
                   "3000000000; a position is 1 to 2147483647)",
                   0, "DOOM.EXE not found"});
  // The count fails before any record is reached, so the place is named by the count's own offset,
  // 27, straight after the header.
  t = Raw("40000\r\n", {});
  cases.push_back({"count out of range", t, "the record count at byte offset 27: ",
                   "a number out of range (the count text \"40000\\r\" is read as 40000; a "
                   "count is at most 32767)",
                   0, "DOOM.EXE not found"});
  t = Raw("1\r\n", {"##,10,5"});
  cases.push_back({"the file ends inside a length", t, at(1, t.offsets[0]),
                   "the file ends inside a number (the length text never ends)", 0,
                   "DOOM.EXE not found"});
  // One letter of the header is changed and its length kept, so the content of the header decides
  // and not the file's size.
  cases.push_back({"not a string table",
                   {"Kelpo Ver1.0 String Tablx\r\n0\r\n", {}},
                   "not a string table: ",
                   "it does not begin with \"Kelpo Ver1.0 String Table\"",
                   0,
                   "T.STR is Not a string table"});
  return cases;
}

void PrintTo(const CorruptCase& c, std::ostream* os) {
  *os << c.name;
}

class KelpotabShowCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(KelpotabShowCorrupt, NamesTheFailingRecordAndKelpoAgrees) {
  const CorruptCase& c = GetParam();
  ScratchDir dir;
  dir.Write("T.STR", c.table.bytes);
  RunResult r = Kelpotab(dir, {"show", "T.STR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(c.where + c.why)) << r.err;
  // A listed record shows up as a line that begins with its number, right-aligned in six columns.
  // Searching from the newline keeps digits elsewhere in the output from matching. Four is enough,
  // as no table here holds more records; a longer one would need a higher limit.
  std::size_t listed = 0;
  for (std::size_t k = 1; k <= 4; ++k)
    if (r.out.find("\n     " + std::to_string(k) + " ") != std::string::npos) ++listed;
  EXPECT_EQ(listed, c.listed) << r.out;

  // kelpo stops with the message kelpotab names, and writes nothing.
  const std::string exe = OriginalExe(480000);
  dir.Write("DOOM.EXE", exe);
  RunResult k = Kelpo(dir, "T.STR");
  EXPECT_THAT(k.out, HasSubstr(c.kelpo));
  // A file without the table header gets no prediction of kelpo's message in the error output
  // checked here, so that sentence is looked for in the remaining cases alone.
  if (std::string_view(c.kelpo) != "T.STR is Not a string table") {
    EXPECT_THAT(r.err, HasSubstr("kelpo would write nothing and print \""s + c.kelpo + "\""));
  }
  EXPECT_TRUE(dir.Read("DOOM.EXE") == exe);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpotabShowCorrupt, ::testing::ValuesIn(CorruptCases()),
                         [](const auto& test) { return Name(test.param.name); });

// ---- check -----------------------------------------------------------------

TEST(KelpotabCheck, TellsWhetherKelpoWouldAcceptTheTableAndWhetherItIsApplied) {
  const std::string exe = OriginalExe(480000);
  std::string applied = exe;
  // This is the result of the overlapping table below: AAAA goes to offsets 1000 to 1003, then BB
  // over 1001 and 1002, which leaves ABBA. Later records win where two overlap.
  applied.replace(1000, 4, "ABBA");
  std::string half = applied;
  // Offset 1001 lies in both records, but its final byte comes from the second. Putting the
  // original byte back therefore counts as one byte to change and one record of two, not two of
  // two.
  half[1001] = exe[1001];
  const std::string overlapping = kelpotab::FormatTable({{1001, "AAAA"}, {1002, "BB"}});
  std::string no_anchor = exe;
  // One letter is enough: the text becomes "FloatXng-point support not loaded" and the executable
  // is refused.
  no_anchor[kAnchorOffset + 5] = 'X';
  struct Case {
    const char* name;
    std::string table, exe;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"not applied yet", overlapping, exe, 0,
       "kelpo would accept T.STR for X.EXE\nX.EXE does not hold the bytes of the table yet: "
       "kelpo would change 4 bytes (2 of 2 records)\n",
       ""},
      {"applied", overlapping, applied, 0, "X.EXE already holds the bytes of the table\n", ""},
      {"applied in part", overlapping, half, 0, "kelpo would change 1 byte (1 of 2 records)", ""},
      {"no anchor", overlapping, no_anchor, 1, "",
       "X.EXE lacks the DOOM 1.2 anchor text \"Floating-point support not loaded\" at position "
       "471325\nkelpotab: kelpo would refuse T.STR for X.EXE\n"},
      {"an executable too short for the anchor", overlapping, exe.substr(0, kAnchorOffset + 20), 1,
       "", "X.EXE lacks the DOOM 1.2 anchor text"},
      {"a corrupt table", kHeader + "1\r\n##,0,1\r\nx\r\n", exe, 1, "",
       "T.STR is not sound: record 1 at byte offset 30: a position below 1"},
      {"not a string table", "hello", exe, 1, "", "T.STR is not a string table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("T.STR", c.table);
    dir.Write("X.EXE", c.exe);
    RunResult r = Kelpotab(dir, {"check", "T.STR", "X.EXE"});
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty expectation matches whatever was printed, so a case with "" here asserts nothing
    // about that stream. The check below adds that a refusal must not also say the table would be
    // accepted.
    EXPECT_THAT(r.out, HasSubstr(c.out));
    EXPECT_THAT(r.err, HasSubstr(c.err));
    if (c.status != 0) {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("would accept")));
    }
  }
}

// Tables kelpo applies in full that still do what their author cannot have
// meant: records past the end of the executable, which kelpo grows to take
// them, and number texts that DOS reads only in part. check warns about both
// and fails on them with --strict, show about the second; kelpo does what the
// warnings say.
TEST(KelpotabCheck, WarnsAboutRecordsPastTheEndAndNumbersReadInPart) {
  constexpr std::size_t kSize = 480000;
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> warnings;  // check's, in order; show's are those with "DOS reads"
    std::size_t grown_to;               // DOOM.EXE's size after kelpo
    std::size_t written_at;             // 0-based offset of the first record's data
  };
  // The size is chosen against the positions below. Four bytes from position 479999 fill offsets
  // 479998 to 480001 and grow the file to 480002, while four from 479997 end at offset 479999, the
  // last byte, and bring no warning.
  const std::string exe = OriginalExe(kSize);
  const Case cases[] = {
      {"a record past the end",
       Raw("1\r\n", {Rec(1000001, "a")}).bytes,
       {"record 1 (position 1000001, length 1) lies past the end of X.EXE (480000 bytes)",
        "kelpo would grow X.EXE from 480000 to 1000001 bytes"},
       1000001,
       1000000},
      {"a record that runs past the end",
       Raw("1\r\n", {Rec(479999, "abcd")}).bytes,
       {"record 1 (position 479999, length 4) runs past the end of X.EXE (480000 bytes)",
        "kelpo would grow X.EXE from 480000 to 480002 bytes"},
       480002,
       479998},
      {"a record that ends at the last byte",
       Raw("1\r\n", {Rec(479997, "abcd")}).bytes,
       {},
       kSize,
       479996},
      {"a position with trailing junk",
       kHeader + "1\r\n##,4300x1,3\r\nabc\r\n",
       {"T.STR: record 1: DOS reads the position text \"4300x1\" only in part: position 4300 from "
        "\"4300\", never \"x1\""},
       kSize,
       4299},
      {"a length read in part",
       kHeader + "1\r\n##,100,3.0.1\r\nabc\r\n",
       {"T.STR: record 1: DOS reads the length text \"3.0.1\\r\" only in part: length 3 from "
        "\"3.0\", never \".1\\r\""},
       kSize,
       99},
      {"a count read in part",
       kHeader + "1 record\r\n" + Rec(100, "abc"),
       {"T.STR: DOS reads the count text \"1 record\\r\" only in part: a count of 1 from \"1 \", "
        "never \"record\\r\""},
       kSize,
       99},
      {"blanks inside a number are read",
       kHeader + "1\r\n##, 4 3 0 0,3\r\nabc\r\n",
       {},
       kSize,
       4299},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("T.STR", c.table);
    dir.Write("X.EXE", exe);
    std::string warned;
    // The warnings are joined into the complete error output expected, so their order counts and
    // an additional warning fails the case.
    for (const std::string& w : c.warnings) warned += "kelpotab: warning: " + w + "\n";
    RunResult checked = Kelpotab(dir, {"check", "T.STR", "X.EXE"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_THAT(checked.out, HasSubstr("kelpo would accept T.STR for X.EXE"));
    EXPECT_EQ(checked.err, warned);
    RunResult strict = Kelpotab(dir, {"check", "--strict", "T.STR", "X.EXE"});
    // The same table passes without --strict and fails with it as soon as there is one warning.
    // For a table without warnings, the empty text in the next expectation matches anything.
    EXPECT_EQ(strict.status, c.warnings.empty() ? 0 : 1);
    EXPECT_THAT(strict.err, HasSubstr(c.warnings.empty() ? "" : "check --strict fails on"));
    // show is given no executable and cannot tell where the file ends, so it is expected to repeat
    // just the warnings about number texts.
    std::string show_warned;
    for (const std::string& w : c.warnings)
      if (w.find("DOS reads") != std::string::npos) show_warned += "kelpotab: warning: " + w + "\n";
    RunResult shown = Kelpotab(dir, {"show", "T.STR"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, show_warned);

    dir.Write("DOOM.EXE", exe);
    RunResult k = Kelpo(dir, "T.STR");
    EXPECT_EQ(k.status, 0) << k.out;
    // Size and first data byte together show that kelpo did what was announced: a number read in
    // part puts the data at the shortened position, for instance offset 4299 for "4300x1".
    std::string after = dir.Read("DOOM.EXE");
    EXPECT_EQ(after.size(), c.grown_to);
    EXPECT_EQ(after.substr(c.written_at, 1), "a");  // every table's first data byte
  }
}

// Tables that kelpo takes without a word though their author cannot have
// meant them: kelpo stays as it is (a short count applies the first records,
// an LF-only table has none), and show and check name the line and what to
// change; check --strict fails on each.
TEST(KelpotabWarnings, NameTheLineAndWhatToChangeWhileKelpoAppliesWhatItReads) {
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> warnings;  // show's and check's, after "kelpotab: warning: "
    int kelpo_status;
    // Bytes kelpo must have written, at offsets one below the table's positions. An empty list
    // means the run succeeded without writing a record, as with the LF-only table.
    std::vector<std::pair<std::size_t, std::string>> written;  // 0-based offset, bytes
    // Offsets that a reader of the table might expect to change but kelpo leaves alone, such as
    // 102, where the unread "def" would have gone.
    std::vector<std::size_t> untouched;                        // 0-based offsets
  };
  const Case cases[] = {
      {"a count lower than the records",
       Raw("1\r\n", {Rec(100, "abc"), Rec(200, "de")}).bytes,
       {"T.STR:2: the count says 1, but the table holds 2 records: kelpo never applies record 2 "
        "(line 5); make the count 2"},
       0,
       {{99, "abc"}},
       {199}},
      {"a last length too short",
       kHeader + "1\r\n##,100,3\r\nabcdef\r\n",
       {"T.STR:3: record 1: the length 3 leaves 3 bytes of its data unread (\"def\"): make the "
        "length 6"},
       0,
       {{99, "abc"}},
       {102}},
      {"bytes after the last record",
       Raw("1\r\n", {Rec(100, "abc")}).bytes + "junk",
       {"T.STR:5: 4 bytes after the last record (\"junk\") are never read: remove them"},
       0,
       {{99, "abc"}},
       {}},
      {"LF alone at every line end",
       "Kelpo Ver1.0 String Table\n2\n##,100,3\nabc\n##,200,2\nde\n",
       {"T.STR:1: the header is not followed by CR LF; kelpo takes the next 2 bytes as its end "
        "whatever they are: use CR LF",
        "T.STR:2: the line ends in LF alone, and so do 4 more (lines 3, 4, 5, 6); kelpo reads "
        "lines that end in CR LF: use CR LF",
        "T.STR:3: kelpo applies 0 of the 2 records: records 1 and 2 (lines 3 and 5) are never "
        "applied; use CR LF at every line end"},
       0,
       {},
       {99, 199}},
      {"a record head that ends in CR alone",
       kHeader + "1\r\n" + Rec(100, "abc") + "##,200,2\rde\r\n",
       {"T.STR:5: the line ends in CR alone; kelpo reads lines that end in CR LF: use CR LF",
        "T.STR:5: kelpo applies 1 of the 2 records: record 2 (line 5) is never applied; use CR "
        "LF at every line end"},
       0,
       {{99, "abc"}},
       {199}},
      {"a table made for another release",
       Raw("1\r\n", {Rec(480001, "abc")}).bytes,
       {"T.STR:3: its one record writes into the message texts of DOOM 1.666 "
        "(positions 480001 to 520000): the table is made for DOOM 1.666, and kelpo writes only "
        "into DOOM 1.2"},
       0,
       {{480000, "abc"}},
       {}},
      {"a table as kelpotab makes it",
       Raw("1\r\n", {Rec(100, "abc")}).bytes,
       {},
       0,
       {{99, "abc"}},
       {}},
  };
  // Position 480001 must lie inside the file for the case of the other release; with 480000 bytes,
  // a warning about growing the executable would be added to the one expected.
  const std::string exe = OriginalExe(490000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("T.STR", c.table);
    dir.Write("X.EXE", exe);
    std::string warned;
    for (const std::string& w : c.warnings) warned += "kelpotab: warning: " + w + "\n";
    RunResult shown = Kelpotab(dir, {"show", "T.STR"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, warned);
    RunResult checked = Kelpotab(dir, {"check", "T.STR", "X.EXE"});
    EXPECT_EQ(checked.status, 0);
    // show and check are held to the same warnings here, unlike in the test before, since what is
    // wrong can be seen from the table alone.
    EXPECT_EQ(checked.err, warned);
    RunResult strict = Kelpotab(dir, {"check", "--strict", "T.STR", "X.EXE"});
    EXPECT_EQ(strict.status, c.warnings.empty() ? 0 : 1) << strict.err;

    dir.Write("DOOM.EXE", exe);
    RunResult k = Kelpo(dir, "T.STR");
    EXPECT_EQ(k.status, c.kelpo_status) << k.out;
    const std::string after = dir.Read("DOOM.EXE");
    for (const auto& [offset, bytes] : c.written)
      EXPECT_EQ(after.substr(offset, bytes.size()), bytes);
    for (std::size_t offset : c.untouched) EXPECT_EQ(after[offset], exe[offset]) << offset;
  }
}

// A demo DOOM directory of a release, made by mkdemo, in `dir`/doom.
fs::path DemoDoom(const ScratchDir& dir, const doom::Release& release) {
  const fs::path doom = dir.Path() / "doom";
  RunResult made =
      testsupport::Run("mkdemo", {doom.string(), "--doom", std::string(release.name)}, dir.Path());
  EXPECT_EQ(made.status, 0) << made.err;
  return doom;
}

// kelpotab check and kelpo make one check of an executable against the
// releases kelpo takes: for the executable of every release, and for tables
// made for each, they agree; kelpo takes DOOM 1.2 alone.
TEST(KelpotabCheck, AgreesWithKelpoOnTheExecutableOfEveryRelease) {
  for (const doom::Release& release : doom::kDoomReleases) {
    SCOPED_TRACE("DOOM " + std::string(release.name));
    ScratchDir dir;
    const fs::path doom = DemoDoom(dir, release);
    const std::string exe = testsupport::ReadFile(doom / "DOOM.EXE");
    std::vector<std::string> tables;
    for (const doom::Release& other : doom::kDoomReleases)
      tables.push_back(Raw("1\r\n", {Rec(static_cast<int>(other.texts_first), "kelp")}).bytes);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      SCOPED_TRACE("a table for DOOM " + std::string(doom::kDoomReleases[t].name));
      testsupport::WriteFile(doom / "T.STR", tables[t]);
      // kelpo changes DOOM.EXE when it accepts a table, so the executable is put back for each
      // table. Without this, the second one would meet the result of the first.
      testsupport::WriteFile(doom / "DOOM.EXE", exe);
      RunResult checked = testsupport::Run("kelpotab", {"check", "T.STR", "DOOM.EXE"}, doom);
      RunResult applied = testsupport::Run("kelpo", {"T.STR"}, doom);
      // The answer depends on the executable's release and not on the table's: a table aimed at
      // the texts of DOOM 1.666 is still applied to a DOOM 1.2 executable.
      const bool taken = release.name == "1.2";
      EXPECT_EQ(checked.status, taken ? 0 : 1) << checked.err;
      EXPECT_EQ(applied.status, taken ? 0 : 1) << applied.out;
      // The file must differ after an accepted run and be identical after a refused one, so a
      // status that did not match what was written would be noticed.
      EXPECT_EQ(testsupport::ReadFile(doom / "DOOM.EXE") != exe, taken);
      if (!taken) {
        EXPECT_THAT(checked.err, HasSubstr("DOOM.EXE is DOOM " + std::string(release.name) +
                                           ", and kelpo writes only into DOOM 1.2"));
        EXPECT_THAT(applied.out, HasSubstr("it is probably not DOOM Ver1.2"));
      }
    }
  }
}

// In the message texts of a DOOM release, a text that runs past the NUL that
// ends its string writes into the next string: check warns (kelpo applies it
// all the same), and make writes no table that would. make refuses an
// ORIGINAL of a release kelpo does not write into.
TEST(KelpotabCheck, WarnsAboutATextThatRunsIntoTheNextString) {
  ScratchDir dir;
  const fs::path doom = DemoDoom(dir, doom::kLoaderRelease);
  const std::string exe = testsupport::ReadFile(doom / "DOOM.EXE");
  const std::size_t armor = exe.find("Picked up the armor.");
  // Without this, a missing string would give npos, and the positions computed from it would wrap
  // round to small numbers.
  ASSERT_NE(armor, std::string::npos);
  // The next string begins 32 bytes after this one, so 31 bytes of text and a NUL fit. 57 bytes
  // run 57 - 32 = 25 into "Picked up the MegaArmor!", its 24 characters and the byte after them.
  // The position in the warning is 1-based: armor + 1 + 32 = armor + 33.
  const std::string text(57, 'K');
  testsupport::WriteFile(doom / "LONG.STR",
                         Raw("1\r\n", {Rec(static_cast<int>(armor + 1), text)}).bytes);
  const std::string warning =
      "kelpotab: warning: LONG.STR:3: record 1: its text (57 bytes from position " +
      std::to_string(armor + 1) +
      ") runs past the end of the string \"Picked up the armor.\" and 25 "
      "bytes into the next one, \"Picked up the MegaArmor!\": make it at "
      "most 31 bytes, or end it with a NUL before position " +
      std::to_string(armor + 33) + "\n";
  RunResult checked = testsupport::Run("kelpotab", {"check", "LONG.STR", "DOOM.EXE"}, doom);
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.err, warning);
  EXPECT_EQ(
      testsupport::Run("kelpotab", {"check", "--strict", "LONG.STR", "DOOM.EXE"}, doom).status, 1);
  // The demo's own table keeps its texts in their strings.
  RunResult own =
      testsupport::Run("kelpotab", {"check", "--strict", "KQ-18.STR", "DOOM.EXE"}, doom);
  EXPECT_EQ(own.status, 0) << own.err;

  std::string longer = exe;
  // As many bytes are replaced as are put in, so both executables have the same size and make is
  // not stopped by its size check before it looks at the strings.
  longer.replace(armor, text.size(), text);
  testsupport::WriteFile(doom / "LONGER.EXE", longer);
  RunResult made =
      testsupport::Run("kelpotab", {"make", "DOOM.EXE", "LONGER.EXE", "NEW.STR"}, doom);
  EXPECT_EQ(made.status, 1);
  EXPECT_THAT(made.err, HasSubstr("runs past the end of the string \"Picked up the armor.\""));
  EXPECT_THAT(made.err, HasSubstr("no table written"));
  EXPECT_FALSE(fs::exists(doom / "NEW.STR"));

  // A second directory is needed because DemoDoom uses the same subdirectory name each time.
  ScratchDir other;
  const fs::path refused = DemoDoom(other, *doom::FindRelease(2));
  std::string changed = testsupport::ReadFile(refused / "DOOM.EXE");
  // One flipped bit inside the message texts of DOOM 1.666, positions 480001 to 520000, gives make
  // a real change to record, so the refusal is about the release and not about two equal files.
  changed[490000] ^= 1;
  testsupport::WriteFile(refused / "CHANGED.EXE", changed);
  made = testsupport::Run("kelpotab", {"make", "DOOM.EXE", "CHANGED.EXE", "NEW.STR"}, refused);
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err,
            "kelpotab: DOOM.EXE is DOOM 1.666, and kelpo writes only into DOOM 1.2: kelpo would "
            "refuse the table; no table written\n");
  EXPECT_FALSE(fs::exists(refused / "NEW.STR"));
}

// A table under a long host name is checked as any other: kelpo takes the
// name it is given.
TEST(KelpotabCheck, TakesTablesOfAnyName) {
  ScratchDir dir;
  dir.Write("my long table.str", Raw("1\r\n", {Rec(100, "abc")}).bytes);
  dir.Write("X.EXE", OriginalExe(480000));
  RunResult r = Kelpotab(dir, {"check", "--strict", "my long table.str", "X.EXE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(KelpotabCheck, AgreesWithKelpoAfterItRuns) {
  ScratchDir dir;
  const std::string exe = OriginalExe(480000);
  std::string modified = exe;
  // Offsets 300 to 339 are far from the anchor, and Flip changes each of them, which is where the
  // 40 bytes in the first check come from.
  Flip(modified, 300, 40);
  dir.Write("A.EXE", exe);
  dir.Write("B.EXE", modified);
  dir.Write("DOOM.EXE", exe);
  ASSERT_EQ(Kelpotab(dir, {"make", "A.EXE", "B.EXE", "T.STR"}).status, 0);
  EXPECT_THAT(Kelpotab(dir, {"check", "T.STR", "DOOM.EXE"}).out, HasSubstr("change 40 bytes"));
  // kelpo's status is not looked at here. Had it refused the table, the check that follows would
  // still speak of 40 bytes to change and fail the expectation.
  Kelpo(dir, "T.STR");
  EXPECT_THAT(Kelpotab(dir, {"check", "T.STR", "DOOM.EXE"}).out, HasSubstr("already holds"));
}

// ---- the command line -------------------------------------------------------

TEST(KelpotabCommandLine, HelpVersionAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    // 2 is for a command line that is wrong in itself, and 1 for a well-formed one whose file
    // cannot be used, as with NONE.STR or a directory.
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Nearby runs share a\n         record", ""},
      {{"--help"}, 0, "See kelpotab(1).", ""},
      {{"--help"}, 0, "every line ends in CR LF", ""},
      // Help only as the one argument: anything else is a wrong command line.
      {{"-h"}, 2, "", "unknown option -h"},
      {{"--help", "x"}, 2, "", "unknown option --help"},
      {{"show", "--help"}, 2, "", "unknown option --help"},
      {{"--version", "x"}, 2, "", "unknown option --version"},
      {{"--version"}, 0, "kelpotab 1.", ""},
      {{}, 2, "", "no command given"},
      {{"shwo", "T.STR"}, 2, "", "unknown command shwo"},
      {{"show", "-x", "T.STR"}, 2, "", "unknown option -x"},
      {{"show"}, 2, "", "show wants TABLE"},
      {{"check", "T.STR"}, 2, "", "check wants TABLE EXE"},
      {{"show", "--strict", "T.STR"}, 2, "", "--strict goes with check only"},
      {{"show", "NONE.STR"}, 1, "", "cannot open NONE.STR"},
      {{"show", "."}, 1, "", ". is not a regular file"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    // The case without arguments has no first element to name, so it gets a label of its own.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    RunResult r = Kelpotab(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, HasSubstr(c.out));
    EXPECT_THAT(r.err, HasSubstr(c.err));
    // The empty `err` of a successful case would match any text above, so silence on the error
    // output is tested separately.
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  // The directory is shared by the cases and starts empty, so this one look at the end covers them
  // together: no command line here, right or wrong, may leave a file.
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
