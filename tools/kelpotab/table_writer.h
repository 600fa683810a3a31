// Making string tables: the changed places of two executables as records, the
// table file of a list of records, and files replaced whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelpotab {

// What the loader can take: a record's length and the record count are 16-bit.
inline constexpr std::size_t kMaxRecordLength = 32767;
inline constexpr std::size_t kMaxRecords = 32767;

struct Record {
  std::int32_t position = 0;  // 1-based position of the first byte in the executable
  std::string data;
};

// A place in an executable: 0-based offset and length.
struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const Span&) const = default;
};

// A table that cannot be made: too many records, a record too long, a
// position the loader cannot write at.
struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes a record spends besides its data: "##,", the position, ",", the
// length and two CR LF pairs.
std::size_t FramingSize(std::int64_t position, std::size_t length);

// The runs of bytes in which two images of equal size differ, in increasing
// order. A run is joined to the one before it when fewer unchanged bytes lie
// between them than the framing of the run's own record would take, and the
// joined span is no longer than kMaxRecordLength; runs longer than that are
// cut into pieces of kMaxRecordLength bytes. Images of different sizes are a
// TableError.
std::vector<Span> ChangedSpans(std::string_view before, std::string_view after);

// Records that write the bytes of `image` over each span.
std::vector<Record> RecordsOf(const std::vector<Span>& spans, std::string_view image);

// The string-table file that the loader reads as these records: the header,
// CR LF, the count, CR LF, then per record "##,<position>,<length>" CR LF, the
// data and CR LF. TableError for more than kMaxRecords records, a record over
// kMaxRecordLength bytes, or a record with data at a position below 1 or
// running past 2147483647.
std::string FormatTable(const std::vector<Record>& records);

// Puts each file in place whole or not at all: every content is written to a
// temporary file beside its target first, and only when all are written are
// they renamed over the targets. New files get the usual permissions (0666
// less the umask). Throws std::system_error naming the file; the temporary
// files are removed on failure.
struct OutputFile {
  std::string path;
  std::string_view bytes;
};
void ReplaceFiles(const std::vector<OutputFile>& files);

}  // namespace kelpotab
