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

// Whether the executable holds a release's anchor text where the loader
// looks for it; missing bytes count as zero bytes.
bool HasAnchor(std::string_view image, const doom::Anchor& anchor);

// Bytes shown as text: printable ASCII as it is, others as C escapes, cut
// after `limit` bytes with "...".
std::string Preview(std::string_view bytes, std::size_t limit);

}  // namespace kelpotab
