// What kelpotab warns of in a table's layout: the table read a second time as
// its author meant it, beside what kelpo reads.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_errors.h"
#include "table_inspect.h"

namespace kelpotab {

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

// One warning for each kind of line end other than CR LF, on the first line
// of that kind.
void LineEndWarnings(const AuthorReading& author, std::string_view table, const TableLines& lines,
                     std::vector<Warning>& out) {
  for (const char end : {'\n', '\r'}) {
    std::vector<std::int64_t> odd;
    for (std::size_t at : author.odd_ends)
      if (table[at] == end) odd.push_back(lines.LineAt(static_cast<std::int64_t>(at)));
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
}

// The records whose stated length does not end where their data does.
std::vector<Warning> LengthWarnings(const AuthorReading& author, std::string_view table,
                                    const TableLines& lines) {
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
    lengths.push_back({lines.LineAt(static_cast<std::int64_t>(rec.head)),
                       text + ": make the length " + std::to_string(rec.length)});
  }
  return lengths;
}

// More records written than kelpo applies: for want of CR LF, or past the
// count.
void NeverAppliedWarning(const AuthorReading& author, std::int64_t applied, const TableLines& lines,
                         std::vector<Warning>& out) {
  auto line = [&](std::size_t offset) { return lines.LineAt(static_cast<std::int64_t>(offset)); };
  const auto written = static_cast<std::int64_t>(author.records.size());
  if (written <= applied) return;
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

}  // namespace

std::vector<Warning> LayoutWarnings(const TableReport& report, std::string_view table) {
  std::vector<Warning> out;
  if (!report.header_ok) return out;
  const TableLines lines(table);
  const AuthorReading author = ReadAsWritten(table);
  LineEndWarnings(author, table, lines, out);
  std::vector<Warning> lengths = LengthWarnings(author, table, lines);
  const kelpo::TableVerdict& v = report.verdict;
  if (!v.sound) {
    out.insert(out.end(), lengths.begin(), lengths.end());
    return out;
  }
  NeverAppliedWarning(author, std::max<std::int16_t>(v.record_count, 0), lines, out);
  out.insert(out.end(), lengths.begin(), lengths.end());
  // What follows the records, counted or not, is never read.
  const std::size_t records_end =
      std::max(author.end, static_cast<std::size_t>(report.table_size - report.unread_bytes));
  if (records_end < table.size())
    out.push_back({lines.LineAt(static_cast<std::int64_t>(records_end)),
                   std::to_string(table.size() - records_end) + " bytes after the last record (" +
                       Quoted(table.substr(records_end)) + ") are never read: remove them"});
  return out;
}

}  // namespace kelpotab
