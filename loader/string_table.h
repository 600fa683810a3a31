// The string-table file that kelpo reads: header, record count and records,
// each a position, a length and that many bytes. Numbers are decimal text
// decoded by the rules of the BASIC numeric input (NumberValue).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doom_versions.h"
#include "file_channels.h"

namespace kelpo {

inline constexpr std::string_view kTableHeader = "Kelpo Ver1.0 String Table";
inline constexpr std::string_view kRecordMarker = "##,";
inline constexpr std::size_t kMaxText = 32767;

using doom::AnchorPosition;
using doom::AnchorText;

struct StringRecord {
  std::int32_t Position = 0;
  std::int16_t Length = 0;
  std::string Data;
};

// The number a text begins with; raises Overflow (6) or Type mismatch (13).
double NumberValue(std::string_view text);
// How many bytes at the start of the text NumberValue reads: the number, the
// blanks it passes over and a type mark after it. What follows has no part
// in the value. Raises what NumberValue raises.
std::size_t NumberTextRead(std::string_view text);
// Nearest integer, halves to even; Overflow (6) outside the type's range.
std::int16_t RoundToInt16(double x);
std::int32_t RoundToInt32(double x);

// The bytes of a channel up to the first `stop` byte, which is consumed. The
// end of the file before the stop byte is raised as Input past end of file
// (62), a text over 32767 bytes as Illegal function call (5): either way
// nothing is waited for.
std::string ReadUntil(int channel, char stop);

// Reads one record from the channel's position on. `marker_ok` is false when
// its marker is not "##,", and then nothing after the marker is read. With
// keep_data false the data bytes are passed over instead of collected.
// `complete` tells whether the file held all Length data bytes.
struct RecordRead {
  bool marker_ok = false;
  bool complete = false;
  std::int64_t data_at = 0;  // 1-based position of the data in the table
};
RecordRead ReadRecord(int channel, StringRecord& record, bool keep_data);

// Reads the record count and every record it announces from the channel's
// position on, as the loader will, writing nothing. A table is sound when the
// loader would apply it in full: every marker right, every record's data
// complete, every number in range, every record with data at a position of 1
// or more inside 32-bit range.
struct TableVerdict {
  bool sound = false;
  std::int16_t record_count = 0;
  int failed_record = 0;  // 1-based; 0 when the count text itself failed
  int error_number = 0;   // the run-time error, or 0 for a corrupt record
  std::string reason;     // what is wrong, for people
  // The places of DOOM.EXE that the records of a sound table write.
  std::vector<dos::FileSpan> spans;
  // Every record of a sound table as it was read, and where its data lies in
  // the table: what applying the table writes, without reading it again.
  struct Place {
    std::int32_t Position;
    std::int16_t Length;
    std::int64_t data_at;
  };
  std::vector<Place> records;
};
// Spans that end within the first `solid` bytes of DOOM.EXE (a file without
// holes there) ask for no room, and are not listed.
TableVerdict CheckTable(int channel, std::int64_t solid = 0);

}  // namespace kelpo
