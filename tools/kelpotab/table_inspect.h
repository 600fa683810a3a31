// Reading a string table as the loader reads it, with the table reader the
// loader itself uses, and telling what it would do to an executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doom_versions.h"
#include "string_table.h"

namespace kelpotab {

// Opens a file named by its host path (any name, any directory) for reading
// on a channel. std::runtime_error when it cannot be opened or is not a
// regular file.
void OpenTableFile(const std::string& path, int channel);

// An executable, read whole after a look at what its name holds: a pipe or a
// device could give bytes for ever (or none), and a file larger than a table
// reaches is refused before a byte of it is read. std::runtime_error when it
// cannot be read.
std::string ReadInput(const std::string& path);

struct ListedRecord {
  int number = 0;
  std::int64_t offset = 0;  // 0-based offset of its "##," in the table file
  kelpo::StringRecord record;
};

// A number text of which the value is read from a first part only: what
// follows it (other than blanks and line ends) the loader never reads.
struct PartlyRead {
  int record = 0;          // 1-based; 0 for the count text
  const char* field = "";  // "count", "position" or "length"
  std::int32_t value = 0;  // as the loader decodes it
  std::string read;        // the part the value is read from, and the rest, each
  std::string rest;        // cut to a preview's length
};

struct TableReport {
  bool header_ok = false;             // the first 25 bytes are the header text
  bool header_end_crlf = false;       // the 2 bytes after it are CR LF (not examined by the loader)
  kelpo::TableVerdict verdict;        // as the loader's check gives it
  std::vector<ListedRecord> records;  // every record read before the failing one
  // When the table is not sound: 0-based offset where the failing record (or,
  // for record 0, the count text) begins, and what of it is at fault.
  std::int64_t failure_offset = -1;
  std::string failure_detail;
  std::int64_t table_size = 0;
  std::int64_t unread_bytes = 0;  // bytes after the last record, never read
  // The count text and the numbers of the records listed, where they are read
  // only in part, in the order of the file.
  std::vector<PartlyRead> partly_read;
};

// The table at `path`, read from the header on exactly as the loader reads it.
TableReport InspectTable(const std::string& path);

// What writing the records in order would change in an executable: how many
// records leave a byte different from what the executable holds (a later
// record that writes the same place wins), and how many bytes differ.
struct ImageDifference {
  std::size_t records = 0;
  std::int64_t bytes = 0;
};
ImageDifference DifferenceFrom(const std::vector<ListedRecord>& records, std::string_view image);

// The bytes of an image at a 1-based position; missing bytes are zero bytes.
std::string ImageBytes(std::string_view image, std::int64_t position, std::size_t count);

// The release kelpo takes the executable as (kelpo::AcceptedRelease), or
// nullptr when kelpo refuses it.
const doom::Release* LoaderReleaseOf(std::string_view image);
// The release the installer's probes tell, or nullptr.
const doom::Release* ProbedRelease(std::string_view image);

// Something an author cannot have meant that kelpo takes without a word: what
// it is, where, and what to change.
struct Warning {
  std::int64_t line = 0;  // 1-based line of the table it is on; 0 for none
  std::string text;
};

// The line of the table that a 0-based offset lies on: lines end in CR LF, in
// LF alone or in CR alone.
class TableLines {
 public:
  explicit TableLines(std::string_view table);
  std::int64_t LineAt(std::int64_t offset) const;

 private:
  std::vector<std::int64_t> starts_;  // 0-based offset of each line after the first
};

// The table read as its author wrote it (line ends of any kind, records up to
// the first text that is not one) beside what kelpo reads: line ends other
// than CR LF, records and bytes that kelpo never reads, and lengths that do not
// end where the record's data does.
std::vector<Warning> LayoutWarnings(const TableReport& report, std::string_view table);

// A record in the message texts of a release that kelpo does not write into,
// when it lies in no message texts of a release kelpo takes: the table was made
// for that release. nullptr otherwise.
const doom::Release* RefusedReleaseOfRecord(std::int32_t position, std::int16_t length);

// When the record's text, written at `position` into the message texts of the
// executable's release, runs past the NUL that ends the string it starts in
// and into the next string: how it does and what to change. Empty otherwise,
// and for an executable of no known release.
std::string StringOverrun(std::int32_t position, std::string_view data, std::string_view image);

// Bytes shown as text: printable ASCII as it is, others as C escapes, cut
// after `limit` bytes with "...".
std::string Preview(std::string_view bytes, std::size_t limit);
// Bytes as a report quotes them: the Preview of the first 40, in double
// quotes.
std::string Quoted(std::string_view text);

}  // namespace kelpotab
