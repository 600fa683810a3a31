// Reading a string table from a real file through the program's channels:
// ReadUntil and ReadRecord.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dos_services.h"
#include "scratch_dir.h"
#include "string_table.h"
#include "support.h"

using kelpo::ReadRecord;
using kelpo::ReadUntil;
using kelpo::RecordRead;
using kelpo::StringRecord;
using unit::ErrorOf;
using unit::Printable;
using namespace std::string_literals;

namespace {

constexpr int kChannel = 1;

// A table file opened in binary mode on channel 1, closed again afterwards.
class TableFile : public ::testing::Test {
 protected:
  // May be called again within a test once the channel has been closed. The file is made in lower
  // case and opened in upper case, so the open relies on DOS names ignoring case.
  void Open(const std::string& bytes) {
    testsupport::WriteFile("table.str", bytes);
    dos::OpenBinary("TABLE.STR", kChannel);
  }
  void TearDown() override {
    // ErrorOf drops the number of any run-time error from the close, so a test that has already
    // closed the channel does not fail here.
    ErrorOf([] { dos::CloseFile(kChannel); });
  }

  // As a member it outlives TearDown, so the channel is closed before the directory object is
  // destroyed.
  testsupport::ScratchCurrentDir dir_;
};

TEST_F(TableFile, ReadUntilConsumesTheStopByteAndReturnsWhatCameBefore) {
  Open("12\r\n,,x,##,");
  // The carriage return stays in the text; only the line feed, as the stop byte, is removed.
  EXPECT_EQ(ReadUntil(kChannel, '\n'), "12\r");
  EXPECT_EQ(ReadUntil(kChannel, ','), "");
  EXPECT_EQ(ReadUntil(kChannel, ','), "");
  EXPECT_EQ(ReadUntil(kChannel, ','), "x");
  // Reading goes on at the byte right after the last comma, which shows that ReadUntil took
  // nothing beyond its stop byte.
  EXPECT_EQ(dos::ReadNext(kChannel, 3), "##,");
}

TEST_F(TableFile, ReadUntilTakesAnyByteButTheStopByte) {
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b)
    if (b != ',') all += static_cast<char>(b);
  Open(all + ",");
  EXPECT_EQ(ReadUntil(kChannel, ','), all);
}

// The end of the file before the stop byte, and texts over the 32767-byte
// limit, are run-time errors; nothing is waited for.
TEST_F(TableFile, ReadUntilRaisesAtTheEndOfTheFileOrPastTheTextLimit) {
  // The end of the file is error 62 at once, not the text limit's error 5
  // after 32767 bytes.
  struct Case {
    std::string bytes;
    int error;
  } const cases[] = {
      {"", dos::kInputPastEnd},
      {"123", dos::kInputPastEnd},
      {std::string(32767, '7') + ",", 0},
      {std::string(32768, '7') + ",", dos::kIllegalFunctionCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.bytes));
    Open(c.bytes);
    std::string text;
    int error = ErrorOf([&] { text = ReadUntil(kChannel, ','); });
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(text, c.bytes.substr(0, c.bytes.size() - 1));
    }
    dos::CloseFile(kChannel);
  }
}

// One ReadRecord call and what it should give: a marker failure, a run-time
// error, or a record.
struct Expect {
  bool marker_ok = true;
  bool complete = true;
  std::int32_t position = 0;
  std::int16_t length = 0;
  std::string data;
  // 0 for none, a positive number for exactly that error, a negative one for any error at all.
  int error = 0;
};

// Pass complete as false when the file ends inside the data; data must then include the zero bytes
// that fill it up to length.
Expect Record(std::int32_t position, std::int16_t length, std::string data, bool complete = true) {
  return Expect{true, complete, position, length, std::move(data), 0};
}
Expect BadMarker() {
  return Expect{false, false, 0, 0, {}, 0};
}
// The other fields are fillers, since the test stops at the error without comparing them.
Expect Fails(int error) {
  return Expect{true, false, 0, 0, {}, error};
}

// The reads are made in order on one open file, so each also checks where the one before it
// stopped. A bad marker or an error has to be the last entry, because the test goes no further.
struct RecordCase {
  // Also becomes the test's name with all but letters and digits removed, so it must stay unique
  // after that.
  const char* what;
  std::string bytes;
  std::vector<Expect> reads;
};

// A case is named by what it tries, not by its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.what;
}

// The data is taken by length, not by searching for an end: in the second row the 6 bytes are x, a
// line feed, ##, a comma and y. Two bytes are then passed over whatever they are, which is why XY
// does as well as a line end. A length of 10 with only abc left gives those 3 bytes, 7 zero bytes
// and complete false. Numbers are rounded, so " 4 2.4" is position 42 and 2.5 is length 2.
const RecordCase kRecordCases[] = {
    {"plain record", "##,100,3\r\nabc\r\n", {Record(100, 3, "abc"), BadMarker()}},
    {"data holding a line feed and a marker",
     "##,5,6\r\nx\n##,y\r\n##,9,1\r\nz\r\n",
     {Record(5, 6, "x\n##,y"), Record(9, 1, "z")}},
    {"data holding every byte value",
     "##,1,6\r\n\0\r\n,\xff\x1a\r\n##,2,1\r\nq\r\n"s,
     {Record(1, 6, "\0\r\n,\xff\x1a"s), Record(2, 1, "q")}},
    {"length 0", "##,1000,0\r\n\r\n##,7,2\r\nhi\r\n", {Record(1000, 0, ""), Record(7, 2, "hi")}},
    {"negative length",
     "##,1000,-5\r\n\r\n##,7,1\r\nh\r\n",
     {Record(1000, -5, ""), Record(7, 1, "h")}},
    {"record end bytes are not examined",
     "##,1,1\r\naXY##,2,1\r\nb\r\n",
     {Record(1, 1, "a"), Record(2, 1, "b")}},
    {"file ends inside the data",
     "##,1,10\r\nabc",
     {Record(1, 10, "abc" + std::string(7, '\0'), false), BadMarker()}},
    {"file ends right after the length", "##,1,2\r\n", {Record(1, 2, "\0\0"s, false)}},
    {"file ends where the record end should be", "##,4,2\r\nab", {Record(4, 2, "ab")}},
    {"longest data",
     "##,1,32767\r\n" + std::string(32767, 'd') + "\r\n",
     {Record(1, 32767, std::string(32767, 'd'))}},
    {"numbers with blanks and a decimal point", "##, 4 2.4,2.5\r\nxy\r\n", {Record(42, 2, "xy")}},
    {"largest position", "##,2147483647,1\r\nz\r\n", {Record(2147483647, 1, "z")}},
    {"wrong marker", "#!,1,1\r\na\r\n", {BadMarker()}},
    {"marker cut short by the end of the file", "##", {BadMarker()}},
    {"empty file", "", {BadMarker()}},
    {"file ends inside the position", "##,12", {Fails(-1)}},
    {"file ends inside the length", "##,12,3", {Fails(-1)}},
    {"length out of range", "##,1,40000\r\n", {Fails(6)}},
    {"length rounds out of range", "##,1,32767.5\r\n", {Fails(6)}},
    {"position out of range", "##,2147483648,1\r\nz\r\n", {Fails(6)}},
    {"type mark refused", "##,1.5%,1\r\nz\r\n", {Fails(13)}},
};

// Pairs each table row with both values of keep_data.
class RecordReading : public TableFile,
                      public ::testing::WithParamInterface<std::tuple<RecordCase, bool>> {};

TEST_P(RecordReading, GivesTheRecordsOfTheFile) {
  const RecordCase& c = std::get<0>(GetParam());
  // When false, the data must still be passed over, or the marker of the next record would not be
  // found; the other fields are expected unchanged.
  const bool keep_data = std::get<1>(GetParam());
  Open(c.bytes);
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1));
    const Expect& want = c.reads[i];
    StringRecord rec;
    // Filled beforehand to show that ReadRecord replaces old data, even for a skipped record or
    // one of length 0.
    rec.Data = "left over";
    RecordRead got;
    int error = ErrorOf([&] { got = ReadRecord(kChannel, rec, keep_data); });
    if (want.error != 0) {
      if (want.error > 0) {
        EXPECT_EQ(error, want.error);
      } else {
        EXPECT_NE(error, 0);
      }
      break;
    }
    // Stops the test here, because after a throw got would hold no result to compare.
    ASSERT_EQ(error, 0);
    EXPECT_EQ(got.marker_ok, want.marker_ok);
    if (!want.marker_ok) break;
    EXPECT_EQ(got.complete, want.complete);
    EXPECT_EQ(rec.Position, want.position);
    EXPECT_EQ(rec.Length, want.length);
    EXPECT_EQ(Printable(rec.Data), Printable(keep_data ? want.data : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RecordReading,
                         ::testing::Combine(::testing::ValuesIn(kRecordCases), ::testing::Bool()),
                         [](const auto& param_info) {
                           std::string name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names. "length 0" becomes length0_Kept and length0_Skipped, the
                           // ending keeping the two runs of a row apart.
                           for (const char* p = std::get<0>(param_info.param).what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name + (std::get<1>(param_info.param) ? "_Kept" : "_Skipped");
                         });

// The check the loader makes of the count and all records before it writes.
TEST_F(TableFile, CheckTableReadsEveryAnnouncedRecord) {
  // A bad marker or data cut short makes a table unsound with error 0, as no run-time error is
  // raised. Position 0 is error 63 only when there is data to place. The last byte of a record
  // lies at position + length - 1: 2147483647 + 2 - 1 is one too many for 32 bits, hence error 6.
  struct Case {
    const char* what;
    std::string bytes;
    bool sound;
    // The count as announced, even if negative or larger than the number of records present.
    int count;
    // Counted from 1; 0 when no record failed or the count itself could not be read.
    int failed_record;
    int error;  // -1: any run-time error
  } const cases[] = {
      {"two good records", "2\r\n##,1,1\r\na\r\n##,2,2\r\nbc\r\n", true, 2, 0, 0},
      {"count 0", "0\r\n", true, 0, 0, 0},
      {"empty count", "\r\n", true, 0, 0, 0},
      {"negative count", "-3\r\n", true, -3, 0, 0},
      {"more records than counted", "1\r\n##,1,1\r\na\r\n##,junk", true, 1, 0, 0},
      {"length 0 at position 0", "1\r\n##,0,0\r\n\r\n", true, 1, 0, 0},
      {"longest position", "1\r\n##,2147483647,1\r\nz\r\n", true, 1, 0, 0},
      {"bad second marker", "2\r\n##,1,1\r\na\r\n#,2,1\r\nb\r\n", false, 2, 2, 0},
      {"fewer records than counted", "3\r\n##,1,1\r\na\r\n", false, 3, 2, 0},
      {"file ends inside the data", "1\r\n##,1,5\r\nab", false, 1, 1, 0},
      {"position 0 with data", "2\r\n##,5,1\r\na\r\n##,0,1\r\nb\r\n", false, 2, 2, 63},
      {"last byte past 32 bits", "1\r\n##,2147483647,2\r\nzz\r\n", false, 1, 1, 6},
      {"count out of range", "40000\r\n", false, 0, 0, 6},
      {"file ends inside the count", "12", false, 0, 0, -1},
      {"file ends inside a position", "1\r\n##,12", false, 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.bytes);
    // Called without ErrorOf because run-time errors are expected back in the verdict, not thrown.
    kelpo::TableVerdict v = kelpo::CheckTable(kChannel);
    EXPECT_EQ(v.sound, c.sound);
    if (c.error >= 0) {
      EXPECT_EQ(v.error_number, c.error);
    } else {
      EXPECT_NE(v.error_number, 0);
    }
    // Leaves out just the row whose count of 40000 overflows; the other row with error 6 has a
    // count of 1 and is still compared.
    if (c.error != 6 || c.count != 0) {
      EXPECT_EQ(v.record_count, c.count);
    }
    EXPECT_EQ(v.failed_record, c.failed_record);
    dos::CloseFile(kChannel);
  }
}

}  // namespace
