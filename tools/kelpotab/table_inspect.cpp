/*
 * Reads a table over one channel in repeated passes and compares its records with an executable
 * image held in memory. InspectTable checks the header, takes the verdict of CheckTable, then
 * seeks back to list the records before the failing one with their data. Where the verdict is not
 * sound, DescribeFailure reads the failing part again, and PartlyReadNumbers then goes over the
 * number texts. These helpers share the channel's position, so each seeks before it reads and
 * leaves the channel elsewhere. Channel positions are 1-based while offsets in the report are
 * 0-based, hence the conversions by one.
 */
#include "table_inspect.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>

#include "dos_services.h"

namespace kelpotab {

namespace {

constexpr int kChannel = 1;

[[noreturn]] void Fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Preview escapes any quote inside the text, so the closing quote added here cannot be mistaken
// for part of it.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += Preview(text, 40);
  return quoted += '"';
}

std::string Unended(const dos::RunTimeFault& fault) {
  return fault.number == dos::kInputPastEnd ? "never ends" : "runs past 32767 bytes";
}

// From the start of the failing record (or of the count text), which field is
// at fault and what it holds, read with the same reader again.
std::string DescribeFailure(const TableReport& report, std::int64_t records_start) {
  const kelpo::TableVerdict& v = report.verdict;
  // Record 0 stands for the count text, which lies before any record, so the search starts at
  // records_start and not at a failing record.
  if (v.failed_record == 0) {
    dos::ReadAt(kChannel, records_start, 0);
    try {
      return "the count text " + Quoted(kelpo::ReadUntil(kChannel, '\n'));
    } catch (const dos::RunTimeFault& fault) {
      return "the count text " + Unended(fault);
    }
  }
  dos::ReadAt(kChannel, report.failure_offset + 1, 0);
  std::string marker = dos::ReadNext(kChannel, kelpo::kRecordMarker.size());
  if (marker != kelpo::kRecordMarker) {
    // Only a record that would start at or after the end counts as missing; a marker cut short,
    // such as a lone "#", is quoted instead.
    if (report.failure_offset >= report.table_size)
      return "the file ends where the record should begin";
    return "it begins with " + Quoted(marker);
  }
  std::string position_text, length_text;
  try {
    position_text = kelpo::ReadUntil(kChannel, ',');
  } catch (const dos::RunTimeFault& fault) {
    return "the position text " + Unended(fault);
  }
  // Decoding and rounding can each raise a fault, and both are blamed on the same text. The length
  // must not be read before this succeeds, or the first faulty field would go unreported.
  std::int32_t position = 0;
  try {
    position = kelpo::RoundToInt32(kelpo::NumberValue(position_text));
  } catch (const dos::RunTimeFault&) {
    return "the position text " + Quoted(position_text);
  }
  try {
    length_text = kelpo::ReadUntil(kChannel, '\n');
  } catch (const dos::RunTimeFault& fault) {
    return "the length text " + Unended(fault);
  }
  std::int16_t length = 0;
  try {
    length = kelpo::RoundToInt16(kelpo::NumberValue(length_text));
  } catch (const dos::RunTimeFault&) {
    return "the length text " + Quoted(length_text);
  }
  std::string fields =
      "position " + std::to_string(position) + ", length " + std::to_string(length);
  // No error number means the fields decoded and the data itself is short. The channel now stands
  // just after the length line: with a table of 100 bytes and channel position 96, 95 bytes are
  // used and 5 are left. A position past the end would give a negative count, which is shown as 0.
  if (v.error_number == 0) {
    std::int64_t held = report.table_size - (dos::ChannelPosition(kChannel) - 1);
    return fields + ", but only " + std::to_string(std::max<std::int64_t>(held, 0)) +
           " data bytes follow";
  }
  return fields;
}

// Cut as long as the texts a report shows.
constexpr std::size_t kShownText = 40;

// The number text, when its value is read from a part of it only.
void NotePartlyRead(std::vector<PartlyRead>& out, int record, const char* field, std::int32_t value,
                    std::string_view text) {
  std::size_t read = kelpo::NumberTextRead(text);
  std::string_view rest = text.substr(read);
  if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  // One byte more than kShownText is kept, so that a Preview limited to 40 bytes can still see
  // that the text was longer and add "...".
  auto cut = [](std::string_view t) { return std::string(t.substr(0, kShownText + 1)); };
  out.push_back({record, field, value, cut(text.substr(0, read)), cut(rest)});
}

// The number texts of the count and of the records read well, read again from
// the file: those of which the loader reads only a first part.
std::vector<PartlyRead> PartlyReadNumbers(const TableReport& report, std::int64_t records_start) {
  std::vector<PartlyRead> found;
  // When the count text itself failed there is no decoded value to set beside it, and no record
  // was listed.
  if (!report.verdict.sound && report.verdict.failed_record == 0) return found;
  dos::ReadAt(kChannel, records_start, 0);
  NotePartlyRead(found, 0, "count", report.verdict.record_count, kelpo::ReadUntil(kChannel, '\n'));
  for (const ListedRecord& listed : report.records) {
    // Skips the marker to land on the position text: a record at offset 27 with a 3-byte marker
    // has its position text at channel position 31. Reading up to the comma then leaves the
    // channel at the length text, so the position must be read first.
    dos::ReadAt(kChannel,
                listed.offset + 1 + static_cast<std::int64_t>(kelpo::kRecordMarker.size()), 0);
    NotePartlyRead(found, listed.number, "position", listed.record.Position,
                   kelpo::ReadUntil(kChannel, ','));
    NotePartlyRead(found, listed.number, "length", listed.record.Length,
                   kelpo::ReadUntil(kChannel, '\n'));
  }
  return found;
}

}  // namespace

void OpenTableFile(const std::string& path, int channel) {
  struct stat st {};
  // Checking with stat first gives the system's own reason for a missing path and turns away
  // directories and devices before the channel is opened. Links are followed, so a link to a
  // regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) Fail(errno, "cannot open " + path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + " is not a regular file");
  try {
    dos::OpenHostFile(path, channel);
  } catch (const dos::RunTimeFault& fault) {
    throw std::runtime_error("cannot open " + path + ": " + fault.what());
  }
}

TableReport InspectTable(const std::string& path) {
  TableReport report;
  OpenTableFile(path, kChannel);
  // Declared after the open has succeeded, so it closes the channel on each later return or
  // exception, but not after a failed open. Faults are swallowed because an exception leaving a
  // destructor would end the program.
  struct Closer {
    ~Closer() {
      try {
        dos::CloseFile(kChannel);
      } catch (const dos::RunTimeFault&) {
      }
    }
  } closer;

  report.table_size = dos::ChannelLength(kChannel);
  report.header_ok = dos::ReadNext(kChannel, kelpo::kTableHeader.size()) == kelpo::kTableHeader;
  if (!report.header_ok) return report;
  // The two bytes are consumed whatever they are. With the 25-byte header, records_start is
  // therefore 28 in a file that is long enough.
  report.header_end_crlf = dos::ReadNext(kChannel, 2) == "\r\n";
  const std::int64_t records_start = dos::ChannelPosition(kChannel);
  report.verdict = kelpo::CheckTable(kChannel);
  const kelpo::TableVerdict& v = report.verdict;

  // A second pass, as the loader makes when it writes: the records that read
  // well, this time with their data.
  dos::ReadAt(kChannel, records_start, 0);
  if (v.sound || v.failed_record > 0) {
    // The value is already in the verdict; this read only moves the channel past the count text to
    // the first record.
    kelpo::RoundToInt16(kelpo::NumberValue(kelpo::ReadUntil(kChannel, '\n')));
    int good = v.sound ? v.record_count : v.failed_record - 1;
    for (int k = 1; k <= good; ++k) {
      ListedRecord listed;
      listed.number = k;
      // Must be taken before ReadRecord moves the channel on.
      listed.offset = dos::ChannelPosition(kChannel) - 1;
      kelpo::ReadRecord(kChannel, listed.record, true);
      report.records.push_back(std::move(listed));
    }
  }
  if (v.sound) {
    report.unread_bytes = report.table_size - (dos::ChannelPosition(kChannel) - 1);
  } else {
    // After the loop the channel stands where the next record begins, which is the failing one.
    // The offset has to be stored before DescribeFailure runs, since that function uses it and
    // moves the channel.
    report.failure_offset =
        v.failed_record == 0 ? records_start - 1 : dos::ChannelPosition(kChannel) - 1;
    report.failure_detail = DescribeFailure(report, records_start);
  }
  report.partly_read = PartlyReadNumbers(report, records_start);
  return report;
}

ImageDifference DifferenceFrom(const std::vector<ListedRecord>& records, std::string_view image) {
  // Goes through the records from last to first, so that a byte is counted only for the record
  // that writes it last. If record 1 writes [0, 6) and record 2 writes [2, 4), record 2 is
  // compared first and record 1 is then compared only on [0, 2) and [4, 6). Data must hold Length
  // bytes for each record that writes.
  ImageDifference diff;
  const auto size = static_cast<std::int64_t>(image.size());
  // The places that later records write, 0-based [begin, end), disjoint.
  std::map<std::int64_t, std::int64_t> later;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const kelpo::StringRecord& r = it->record;
    if (r.Length <= 0 || r.Position < 1) continue;
    const std::int64_t begin = std::int64_t{r.Position} - 1, end = begin + r.Length;
    std::int64_t changed = 0;
    // Finds the first range that can overlap this record: the one before is taken too when it
    // reaches past begin. Looking back one step is enough because the ranges are disjoint.
    auto c = later.upper_bound(begin);
    if (c != later.begin() && std::prev(c)->second > begin) --c;
    for (std::int64_t at = begin; at < end;) {
      // Compares the gap before the next claimed range, then jumps over that range. A byte past
      // the end of the image counts as changed, and testing that first keeps the index inside the
      // image.
      std::int64_t free_end = c == later.end() ? end : std::min(end, c->first);
      for (std::int64_t p = at; p < free_end; ++p)
        if (p >= size ||
            image[static_cast<std::size_t>(p)] != r.Data[static_cast<std::size_t>(p - begin)])
          ++changed;
      if (c == later.end()) break;
      at = std::max(at, c->second);
      ++c;
    }
    if (changed > 0) {
      ++diff.records;
      diff.bytes += changed;
    }
    // Joins the record with the ranges it overlaps or touches, so [2, 4) and [4, 6) become [2, 6).
    // This keeps the map disjoint for the next record.
    std::int64_t merged_begin = begin, merged_end = end;
    auto m = later.lower_bound(begin);
    if (m != later.begin() && std::prev(m)->second >= begin) --m;
    while (m != later.end() && m->first <= end) {
      merged_begin = std::min(merged_begin, m->first);
      merged_end = std::max(merged_end, m->second);
      m = later.erase(m);
    }
    later[merged_begin] = merged_end;
  }
  return diff;
}

bool HasAnchor(std::string_view image, const doom::Anchor& anchor) {
  if (!anchor.Present()) return false;
  // Starts as zero bytes and is overlaid with what the image has. For a 4-byte anchor at position
  // 9 in a 10-byte image, two bytes come from the image and two stay zero.
  std::string found(anchor.text.size(), '\0');
  const auto start = static_cast<std::size_t>(anchor.position - 1);
  if (start < image.size()) {
    std::string_view there = image.substr(start, found.size());
    found.replace(0, there.size(), there);
  }
  return found == anchor.text;
}

std::string Preview(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Without the unsigned type, a byte from 0x80 up could be negative and print as more than two
    // hexadecimal digits. The limit counts input bytes, so the escaped text may be longer than it.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c >= 32 && c < 127) {
          out += static_cast<char>(c);
        } else {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

}  // namespace kelpotab
