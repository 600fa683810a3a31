// The table maker of kelpotab: which records two images give, the table file
// they make, and files replaced whole or not at all; and what a table would
// change in an executable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <system_error>
#include <vector>

#include "run.h"
#include "scratch_dir.h"
#include "table_inspect.h"
#include "table_writer.h"

using kelpotab::ChangedSpans;
using kelpotab::FormatTable;
using kelpotab::Record;
using kelpotab::Span;
using kelpotab::TableError;
using namespace std::string_literals;

namespace {

// An image of `size` bytes 'o' with the given spans changed to 'm'.
std::string Changed(std::size_t size, const std::vector<Span>& runs) {
  // Every byte of a run differs from the plain 'o' image, so runs and differences are the same
  // thing. The runs must lie inside the image: one reaching past its end would make it longer.
  std::string image(size, 'o');
  for (const Span& r : runs) image.replace(r.offset, r.length, r.length, 'm');
  return image;
}

// Spans count from 0, positions in a table from 1. Two runs are joined when the gap between them
// is smaller than the framing a separate later record would cost. For {990, 5} and {1007, 1} the
// gap is 1007 - 995 = 12, and the later record, at position 1008, would cost 13, so they become
// {990, 18}. A gap of 13 keeps them apart.
struct SpanCase {
  const char* name;
  std::size_t size;
  std::vector<Span> runs;      // the changed runs
  std::vector<Span> expected;  // the records they give
};

// A one-byte run at a four-digit position has a framing of 13 bytes: "##," 3,
// the position 4, "," 1, the length 1, CR LF CR LF 4; at a two-digit position
// 11 bytes.
const SpanCase kSpanCases[] = {
    {"identical images", 2000, {}, {}},
    {"first and last byte", 2000, {{0, 1}, {1999, 1}}, {{0, 1}, {1999, 1}}},
    {"gap one less than the framing is joined", 2000, {{990, 5}, {1007, 1}}, {{990, 18}}},
    {"gap of the framing stays apart", 2000, {{990, 5}, {1008, 1}}, {{990, 5}, {1008, 1}}},
    {"joining goes on along a chain", 2000, {{10, 1}, {15, 1}, {20, 1}, {25, 1}}, {{10, 16}}},
    {"a run of 32767 bytes is one record", 40000, {{5, 32767}}, {{5, 32767}}},
    {"a run of 32768 bytes is cut", 40000, {{5, 32768}}, {{5, 32767}, {32772, 1}}},
    {"a run of 70000 bytes is cut twice",
     80000,
     {{100, 70000}},
     {{100, 32767}, {32867, 32767}, {65634, 4466}}},
    {"no join past 32767 bytes", 40000, {{0, 32760}, {32765, 10}}, {{0, 32760}, {32765, 10}}},
    {"a join up to exactly 32767 bytes", 40000, {{0, 32760}, {32765, 2}}, {{0, 32767}}},
    {"the piece after a cut joins what follows",
     70000,
     {{0, 32770}, {32775, 1}},
     {{0, 32767}, {32767, 9}}},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of SpanCase.
// Failures then show the case's name and not a dump of the object.
void PrintTo(const SpanCase& c, std::ostream* os) {
  *os << c.name;
}

class KelpotabMergeRule : public ::testing::TestWithParam<SpanCase> {};

TEST_P(KelpotabMergeRule, GivesTheRecordsOfTheMergeRule) {
  const SpanCase& c = GetParam();
  std::string before(c.size, 'o');
  EXPECT_EQ(ChangedSpans(before, Changed(c.size, c.runs)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpotabMergeRule, ::testing::ValuesIn(kSpanCases),
                         [](const auto& test) {
                           // gtest takes only letters, digits and underscores in a test name, and
                           // each name must be unique, so two cases must not differ in punctuation
                           // or blanks alone.
                           std::string n = test.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(KelpotabSpans, RefusesImagesOfDifferentSizes) {
  EXPECT_THROW(ChangedSpans("abc", "abcd"), TableError);
}

// Offsets 1 and 4 differ and the two bytes between them cost less than a second record, so one
// span {1, 4} covers all four. The same spans serve both directions: cut from the new image they
// give "X23Y", from the old one "1234".
TEST(KelpotabSpans, JoinedRecordsCarryTheUnchangedBytesOfTheirImage) {
  std::string before = "0123456789", after = "0X23Y56789";
  auto spans = ChangedSpans(before, after);
  ASSERT_EQ(spans, (std::vector<Span>{{1, 4}}));
  auto forward = kelpotab::RecordsOf(spans, after), back = kelpotab::RecordsOf(spans, before);
  // Offset 1 of the span is position 2 of the record.
  EXPECT_EQ(forward[0].position, 2);
  EXPECT_EQ(forward[0].data, "X23Y");
  EXPECT_EQ(back[0].data, "1234");
}

TEST(KelpotabFormat, WritesHeaderCountAndFramedRecords) {
  EXPECT_EQ(FormatTable({}), "Kelpo Ver1.0 String Table\r\n0\r\n");
  // Records keep the order they are given in, and the data goes out unescaped: the length in the
  // header line marks its end, so it may contain a line feed, "##," or a zero byte. The explicit
  // size 5 keeps that zero byte in the string.
  EXPECT_EQ(FormatTable({{100, "abc"}, {471325, std::string("\n##,\0", 5)}, {7, ""}}),
            "Kelpo Ver1.0 String Table\r\n3\r\n"
            "##,100,3\r\nabc\r\n"
            "##,471325,5\r\n\n##,\0\r\n"
            "##,7,0\r\n\r\n"s);
}

// The limits are 32767 records, 32767 bytes in a record, and data lying within positions 1 to
// 2147483647. "ab" at 2147483647 would need one position more, while "a" there just fits.
TEST(KelpotabFormat, RefusesWhatTheLoaderCannotTake) {
  struct Case {
    const char* name;
    std::vector<Record> records;
  };
  const Case cases[] = {
      {"32768 records", std::vector<Record>(32768, Record{1, "x"})},
      {"a record of 32768 bytes", {{1, std::string(32768, 'x')}}},
      {"data at position 0", {{5, "a"}, {0, "b"}}},
      {"data past position 2147483647", {{2147483647, "ab"}}},
  };
  for (const Case& c : cases) EXPECT_THROW(FormatTable(c.records), TableError) << c.name;
  EXPECT_NO_THROW(FormatTable(std::vector<Record>(32767, Record{1, "x"})));
  // Position 0 is accepted for a record without data, since nothing would be written there.
  EXPECT_NO_THROW(FormatTable({{0, ""}, {2147483647, "a"}, {1, std::string(32767, 'x')}}));
}

// Length is a 16-bit number, so the data may have at most 32767 bytes. It is taken before the data
// is moved away.
kelpotab::ListedRecord Listed(std::int32_t position, std::string data) {
  kelpotab::ListedRecord l;
  l.record.Position = position;
  l.record.Length = static_cast<std::int16_t>(data.size());
  l.record.Data = std::move(data);
  return l;
}

// The last record to cover a byte decides its value, and only that value is compared with the
// image. In "a record between two others" the x's go to positions 2 to 5, but later records put
// back 2 and 5, so positions 3 and 4 remain: one record, two bytes.
TEST(KelpotabDifference, CountsWhatWritingTheRecordsInOrderWouldChange) {
  struct Case {
    const char* name;
    std::string image;
    std::vector<kelpotab::ListedRecord> records;
    // A record counts once, however many of its bytes change, and not at all when later records
    // hide every change it makes.
    std::size_t records_changing;
    std::int64_t bytes_changing;
  };
  const Case cases[] = {
      {"held", "xxABCxx", {Listed(3, "ABC")}, 0, 0},
      {"one byte differs", "xxABDxx", {Listed(3, "ABC")}, 1, 1},
      {"a later record hides an earlier one", "ABBA", {Listed(1, "AAAA"), Listed(2, "BB")}, 0, 0},
      {"what the later record hides does not count",
       "AAAA",
       {Listed(1, "AAAA"), Listed(2, "BB")},
       1,
       2},
      {"an earlier record under a later one", "ABBA", {Listed(2, "BB"), Listed(1, "AAAA")}, 1, 2},
      {"a record between two others",
       "123456",
       {Listed(1, "12"), Listed(2, "xxxx"), Listed(5, "56"), Listed(1, "12"), Listed(5, "56")},
       1,
       2},
      {"bytes past the end always change", "ab", {Listed(2, std::string("b\0", 2))}, 1, 1},
      {"records without data change nothing", "ab", {Listed(1, "")}, 0, 0},
  };
  for (const Case& c : cases) {
    kelpotab::ImageDifference d = kelpotab::DifferenceFrom(c.records, c.image);
    EXPECT_EQ(d.records, c.records_changing) << c.name;
    EXPECT_EQ(d.bytes, c.bytes_changing) << c.name;
  }
}

TEST(KelpotabReplaceFiles, WritesEveryFileWithTheUsualPermissions) {
  testsupport::ScratchDir dir;
  // The mask is fixed so that the expected mode does not depend on who runs the test: 0666 without
  // 022 is 0644. A file left with the private mode of mkstemp, 0600, would fail the check.
  mode_t old = ::umask(022);
  kelpotab::ReplaceFiles({{dir / "A.STR", "one"}, {dir / "B.STR", std::string(100000, 'b')}});
  ::umask(old);
  EXPECT_EQ(dir.Read("A.STR"), "one");
  EXPECT_EQ(dir.Read("B.STR"), std::string(100000, 'b'));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "A.STR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the two targets may remain, with no working file beside them.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"A.STR", "B.STR"}));
}

// The good file comes first and the one in a missing directory second, so replacing them one after
// the other would already have changed A.STR when the error came. The list of names also shows
// that nothing half-made is left behind.
TEST(KelpotabReplaceFiles, OneFileThatCannotBeWrittenLeavesEveryTargetAsItWas) {
  testsupport::ScratchDir dir;
  dir.Write("A.STR", "old");
  EXPECT_THROW(kelpotab::ReplaceFiles({{dir / "A.STR", "new"}, {dir / "NO/B.STR", "new"}}),
               std::system_error);
  EXPECT_EQ(dir.Read("A.STR"), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"A.STR"});
}

}  // namespace
