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
#include "release_check.h"

namespace kelpotab {

namespace {

constexpr int kChannel = 1;

[[noreturn]] void Fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += Preview(text, 40);
  return quoted += '"';
}

std::string Unended(const dos::RunTimeFault& fault) {
  return fault.number == dos::kInputPastEnd ? "never ends" : "runs past 32767 bytes";
}

// What the loader makes of a number text: its value, and the part it is read
// from when that is not the whole text.
std::string ReadAs(std::string_view text) {
  double value = 0;
  std::size_t read = 0;
  try {
    value = kelpo::NumberValue(text);
    read = kelpo::NumberTextRead(text);
  } catch (const dos::RunTimeFault& fault) {
    return std::string("is no number DOS reads (") + dos::ErrorMessage(fault.number) + ")";
  }
  char number[32];
  std::snprintf(number, sizeof number, "%.15g", value);
  std::string said = std::string("is read as ") + number;
  if (text.substr(read).find_first_not_of(" \t\r\n") != std::string_view::npos)
    said += ", from " + Quoted(text.substr(0, read));
  return said;
}

// A number text the loader cannot take for its field, and the field's limit.
std::string OutOfRange(const char* field, std::string_view text, const char* limit) {
  return std::string("the ") + field + " text " + Quoted(text) + " " + ReadAs(text) + "; " + limit;
}

constexpr const char* kCountLimit = "a count is at most 32767";
constexpr const char* kPositionLimit = "a position is 1 to 2147483647";
constexpr const char* kLengthLimit = "a length is at most 32767";

// From the start of the failing record (or of the count text), which field is
// at fault and what it holds, read with the same reader again.
std::string DescribeFailure(const TableReport& report, std::int64_t records_start) {
  const kelpo::TableVerdict& v = report.verdict;
  if (v.failed_record == 0) {
    dos::ReadAt(kChannel, records_start, 0);
    try {
      const std::string text = kelpo::ReadUntil(kChannel, '\n');
      if (v.error_number == dos::kOverflow) return OutOfRange("count", text, kCountLimit);
      return "the count text " + Quoted(text);
    } catch (const dos::RunTimeFault& fault) {
      return "the count text " + Unended(fault);
    }
  }
  dos::ReadAt(kChannel, report.failure_offset + 1, 0);
  std::string marker = dos::ReadNext(kChannel, kelpo::kRecordMarker.size());
  if (marker != kelpo::kRecordMarker) {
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
  std::int32_t position = 0;
  try {
    position = kelpo::RoundToInt32(kelpo::NumberValue(position_text));
  } catch (const dos::RunTimeFault&) {
    return OutOfRange("position", position_text, kPositionLimit);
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
    return OutOfRange("length", length_text, kLengthLimit);
  }
  std::string fields =
      "position " + std::to_string(position) + ", length " + std::to_string(length);
  if (v.error_number == 0) {
    std::int64_t held = report.table_size - (dos::ChannelPosition(kChannel) - 1);
    return fields + ", but only " + std::to_string(std::max<std::int64_t>(held, 0)) +
           " data bytes follow";
  }
  if (v.error_number == dos::kBadRecordNumber)
    return fields + "; " + OutOfRange("position", position_text, kPositionLimit);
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
  auto cut = [](std::string_view t) { return std::string(t.substr(0, kShownText + 1)); };
  out.push_back({record, field, value, cut(text.substr(0, read)), cut(rest)});
}

// The number texts of the count and of the records read well, read again from
// the file: those of which the loader reads only a first part.
std::vector<PartlyRead> PartlyReadNumbers(const TableReport& report, std::int64_t records_start) {
  std::vector<PartlyRead> found;
  if (!report.verdict.sound && report.verdict.failed_record == 0) return found;
  dos::ReadAt(kChannel, records_start, 0);
  NotePartlyRead(found, 0, "count", report.verdict.record_count, kelpo::ReadUntil(kChannel, '\n'));
  for (const ListedRecord& listed : report.records) {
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
  report.header_end_crlf = dos::ReadNext(kChannel, 2) == "\r\n";
  const std::int64_t records_start = dos::ChannelPosition(kChannel);
  report.verdict = kelpo::CheckTable(kChannel);
  const kelpo::TableVerdict& v = report.verdict;

  // A second pass, as the loader makes when it writes: the records that read
  // well, this time with their data.
  dos::ReadAt(kChannel, records_start, 0);
  if (v.sound || v.failed_record > 0) {
    kelpo::RoundToInt16(kelpo::NumberValue(kelpo::ReadUntil(kChannel, '\n')));
    int good = v.sound ? v.record_count : v.failed_record - 1;
    for (int k = 1; k <= good; ++k) {
      ListedRecord listed;
      listed.number = k;
      listed.offset = dos::ChannelPosition(kChannel) - 1;
      kelpo::ReadRecord(kChannel, listed.record, true);
      report.records.push_back(std::move(listed));
    }
  }
  if (v.sound) {
    report.unread_bytes = report.table_size - (dos::ChannelPosition(kChannel) - 1);
  } else {
    report.failure_offset =
        v.failed_record == 0 ? records_start - 1 : dos::ChannelPosition(kChannel) - 1;
    report.failure_detail = DescribeFailure(report, records_start);
  }
  report.partly_read = PartlyReadNumbers(report, records_start);
  return report;
}

ImageDifference DifferenceFrom(const std::vector<ListedRecord>& records, std::string_view image) {
  ImageDifference diff;
  const auto size = static_cast<std::int64_t>(image.size());
  // The places that later records write, 0-based [begin, end), disjoint.
  std::map<std::int64_t, std::int64_t> later;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const kelpo::StringRecord& r = it->record;
    if (r.Length <= 0 || r.Position < 1) continue;
    const std::int64_t begin = std::int64_t{r.Position} - 1, end = begin + r.Length;
    std::int64_t changed = 0;
    auto c = later.upper_bound(begin);
    if (c != later.begin() && std::prev(c)->second > begin) --c;
    for (std::int64_t at = begin; at < end;) {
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

std::string ImageBytes(std::string_view image, std::int64_t position, std::size_t count) {
  std::string found(count, '\0');
  if (position < 1) return found;
  const auto start = static_cast<std::uint64_t>(position - 1);
  if (start < image.size()) {
    std::string_view there = image.substr(static_cast<std::size_t>(start), count);
    found.replace(0, there.size(), there);
  }
  return found;
}

const doom::Release* LoaderReleaseOf(std::string_view image) {
  return kelpo::AcceptedRelease([image](std::int64_t position, std::size_t count) {
    return ImageBytes(image, position, count);
  });
}

const doom::Release* ProbedRelease(std::string_view image) {
  const std::int16_t version = doom::VersionFromProbes(
      ImageBytes(image, doom::kCommonProbe.position, doom::kCommonProbe.word.size()),
      [image](const doom::Release& release) {
        return ImageBytes(image, release.probe.position, release.probe.word.size());
      });
  return doom::FindRelease(version);
}

TableLines::TableLines(std::string_view table) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == '\n' || (table[i] == '\r' && (i + 1 >= table.size() || table[i + 1] != '\n')))
      starts_.push_back(static_cast<std::int64_t>(i) + 1);
}

std::int64_t TableLines::LineAt(std::int64_t offset) const {
  return 1 + std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin();
}

namespace {

// The size of the line end at `at`: 2 for CR LF, 1 for LF or CR alone, 0 for
// none.
std::size_t LineEndAt(std::string_view t, std::size_t at) {
  if (at >= t.size()) return 0;
  if (t[at] == '\r') return at + 1 < t.size() && t[at + 1] == '\n' ? 2 : 1;
  return t[at] == '\n' ? 1 : 0;
}

// A record as its author wrote it: where its "##," and its data begin, and how
// many data bytes there are up to the line end before the next record.
struct AuthorRecord {
  std::size_t head = 0;
  std::size_t data = 0;
  std::size_t length = 0;
  std::int16_t stated = 0;  // the length its head gives
};

struct AuthorReading {
  std::vector<std::size_t> odd_ends;  // line ends other than CR LF
  std::vector<AuthorRecord> records;
  std::size_t end = 0;  // where the records end: what follows is no record
};

// Reads the table from the count line on as an author means it: each line end
// CR LF, LF or CR alone; each record's data up to the line end that comes
// before the next "##," or the end of the file, its length as stated when it
// ends there.
AuthorReading ReadAsWritten(std::string_view t) {
  AuthorReading r;
  auto past_line_end = [&](std::size_t at) {
    std::size_t n = LineEndAt(t, at);
    if (n == 1) r.odd_ends.push_back(at);
    return at + n;
  };
  // Whether a record's data may end at `at`: a line end follows, then the next
  // record or the end of the file, or the file ends there.
  auto ends_record = [&](std::size_t at) {
    if (at >= t.size()) return at == t.size();
    std::size_t n = LineEndAt(t, at);
    return n > 0 && (at + n == t.size() ||
                     t.substr(at + n, kelpo::kRecordMarker.size()) == kelpo::kRecordMarker);
  };
  std::size_t i = kelpo::kTableHeader.size();
  // The header's end has a warning of its own.
  i += LineEndAt(t, i);
  std::size_t count_end = t.find_first_of("\r\n", i);
  if (count_end == std::string_view::npos) return r;
  i = past_line_end(count_end);
  while (t.substr(i, kelpo::kRecordMarker.size()) == kelpo::kRecordMarker) {
    AuthorRecord rec;
    rec.head = i;
    std::size_t comma = t.find(',', i + kelpo::kRecordMarker.size());
    if (comma == std::string_view::npos) break;
    std::size_t length_end = t.find_first_of("\r\n", comma + 1);
    if (length_end == std::string_view::npos) break;
    try {
      rec.stated =
          kelpo::RoundToInt16(kelpo::NumberValue(t.substr(comma + 1, length_end - comma - 1)));
    } catch (const dos::RunTimeFault&) {
      break;
    }
    rec.data = past_line_end(length_end);
    rec.length = rec.stated > 0 ? static_cast<std::size_t>(rec.stated) : 0;
    // A line end where the stated length ends the data is the record's end.
    if (LineEndAt(t, rec.data + rec.length) == 0 && !ends_record(rec.data + rec.length)) {
      std::size_t at = rec.data;
      while (at < t.size() && !ends_record(at)) ++at;
      rec.length = at - rec.data;
    }
    i = past_line_end(rec.data + rec.length);
    r.records.push_back(rec);
  }
  r.end = std::min(i, t.size());
  return r;
}

// "record 3", "records 3 and 4", "records 3 to 9"; `two` when the range
// holds two things however far apart.
std::string Range(const char* word, std::int64_t first, std::int64_t last, bool two = false) {
  if (first == last) return std::string(word) + " " + std::to_string(first);
  return std::string(word) + "s " + std::to_string(first) +
         (two || last == first + 1 ? " and " : " to ") + std::to_string(last);
}

}  // namespace

std::vector<Warning> LayoutWarnings(const TableReport& report, std::string_view table) {
  std::vector<Warning> out;
  if (!report.header_ok) return out;
  const TableLines lines(table);
  auto line = [&](std::size_t offset) { return lines.LineAt(static_cast<std::int64_t>(offset)); };
  const AuthorReading author = ReadAsWritten(table);
  // One warning for each kind of line end, on the first line of that kind.
  for (const char end : {'\n', '\r'}) {
    std::vector<std::int64_t> odd;
    for (std::size_t at : author.odd_ends)
      if (table[at] == end) odd.push_back(line(at));
    if (odd.empty()) continue;
    std::string text = "the line ends in " + std::string(end == '\n' ? "LF" : "CR") + " alone";
    if (odd.size() > 1) {
      text += ", and so do " + std::to_string(odd.size() - 1) + " more (line" +
              (odd.size() > 2 ? "s" : "");
      for (std::size_t i = 1; i < odd.size() && i <= 5; ++i)
        text += (i == 1 ? " " : ", ") + std::to_string(odd[i]);
      text += odd.size() > 6 ? ", ...)" : ")";
    }
    out.push_back({odd.front(), text + "; kelpo reads lines that end in CR LF: use CR LF"});
  }
  std::vector<Warning> lengths;
  for (std::size_t k = 0; k < author.records.size(); ++k) {
    const AuthorRecord& rec = author.records[k];
    const auto stated = static_cast<std::size_t>(std::max<std::int16_t>(rec.stated, 0));
    if (rec.length == stated) continue;
    std::string text =
        "record " + std::to_string(k + 1) + ": the length " + std::to_string(rec.stated) + " ";
    if (rec.length > stated)
      text += "leaves " + std::to_string(rec.length - stated) + " bytes of its data unread (" +
              Quoted(table.substr(rec.data + stated, rec.length - stated)) + ")";
    else
      text += "runs " + std::to_string(stated - rec.length) +
              " bytes past its data, over the line end and what follows";
    lengths.push_back({line(rec.head), text + ": make the length " + std::to_string(rec.length)});
  }
  const kelpo::TableVerdict& v = report.verdict;
  if (!v.sound) {
    out.insert(out.end(), lengths.begin(), lengths.end());
    return out;
  }
  const std::int64_t applied = std::max<std::int16_t>(v.record_count, 0);
  const auto written = static_cast<std::int64_t>(author.records.size());
  if (written > applied) {
    const std::string never =
        Range("record", applied + 1, written) + " (" +
        Range("line", line(author.records[static_cast<std::size_t>(applied)].head),
              line(author.records.back().head), written == applied + 2) +
        ")";
    if (!author.odd_ends.empty())
      out.push_back({line(author.records[static_cast<std::size_t>(applied)].head),
                     "kelpo applies " + std::to_string(applied) + " of the " +
                         std::to_string(written) + " records: " + never +
                         (written == applied + 1 ? " is" : " are") +
                         " never applied; use CR LF at every line end"});
    else
      out.push_back({line(kelpo::kTableHeader.size() + 2),
                     "the count says " + std::to_string(applied) + ", but the table holds " +
                         std::to_string(written) + " records: kelpo never applies " + never +
                         "; make the count " + std::to_string(written)});
  }
  out.insert(out.end(), lengths.begin(), lengths.end());
  // What follows the records, counted or not, is never read.
  const std::size_t records_end =
      std::max(author.end, static_cast<std::size_t>(report.table_size - report.unread_bytes));
  if (records_end < table.size())
    out.push_back({line(records_end),
                   std::to_string(table.size() - records_end) + " bytes after the last record (" +
                       Quoted(table.substr(records_end)) + ") are never read: remove them"});
  return out;
}

const doom::Release* RefusedReleaseOfRecord(std::int32_t position, std::int16_t length) {
  if (length <= 0) return nullptr;
  const std::int64_t first = position, last = first + length - 1;
  auto inside = [&](const doom::Release& r) {
    return first >= r.texts_first && last <= r.texts_last;
  };
  for (const doom::Release& r : doom::kDoomReleases)
    if (kelpo::LoaderTakes(r) && inside(r)) return nullptr;
  for (const doom::Release& r : doom::kDoomReleases)
    if (!kelpo::LoaderTakes(r) && inside(r)) return &r;
  return nullptr;
}

std::string StringOverrun(std::int32_t position, std::string_view data, std::string_view image) {
  const doom::Release* release = ProbedRelease(image);
  if (release == nullptr || data.empty() || position < release->texts_first ||
      position > release->texts_last)
    return "";
  const auto size = image.size();
  const auto at = static_cast<std::size_t>(position - 1);
  if (at >= size) return "";
  std::size_t begin = at;  // where the string it starts in begins
  const auto texts_begin = static_cast<std::size_t>(release->texts_first - 1);
  while (begin > texts_begin && image[begin - 1] != '\0') --begin;
  std::size_t nul = at;  // the NUL that ends it
  while (nul < size && image[nul] != '\0') ++nul;
  std::size_t next = nul;  // where the next string begins
  while (next < size && image[next] == '\0') ++next;
  if (next >= size) return "";
  // The record's text ends at its first NUL, or with the record.
  const std::size_t text_end = at + std::min(data.find('\0'), data.size());
  if (text_end <= next) return "";
  std::size_t next_end = next;
  while (next_end < size && image[next_end] != '\0') ++next_end;
  return "its text (" + std::to_string(text_end - at) + " bytes from position " +
         std::to_string(position) + ") runs past the end of the string " +
         Quoted(image.substr(begin, nul - begin)) + " and " + std::to_string(text_end - next) +
         " bytes into the next one, " + Quoted(image.substr(next, next_end - next)) +
         ": make it at most " + std::to_string(next - at - 1) +
         " bytes, or end it with a NUL before position " + std::to_string(next + 1);
}

std::string Preview(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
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
