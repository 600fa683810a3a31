/*
 * Turns the differences between two images of equal size into the bytes of a string table, and
 * puts finished files in place. The spans from ChangedSpans go to RecordsOf, which copies the
 * bytes at those places out of the image it is given, and FormatTable checks the records and
 * writes them out as text. ReplaceFiles stands apart from these and takes whatever bytes it is
 * handed. The functions share no state, and bad input ends in an exception, not a partial result.
 */
#include "table_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "string_table.h"
#include "whole_file.h"

namespace kelpotab {

namespace {

std::size_t Digits(std::int64_t n) {
  return std::to_string(n).size();
}

[[noreturn]] void Fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

std::size_t FramingSize(std::int64_t position, std::size_t length) {
  return kelpo::kRecordMarker.size() + Digits(position) + 1 +
         Digits(static_cast<std::int64_t>(length)) + 2 + 2;
}

std::vector<Span> ChangedSpans(std::string_view before, std::string_view after) {
  if (before.size() != after.size()) throw TableError("the two files differ in size");
  std::vector<Span> spans;
  const std::size_t n = before.size();
  for (std::size_t i = 0; i < n;) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < n && before[i] != after[i]) ++i;
    // The gap is weighed against the framing of a separate record. A one-byte run at offset 100
    // (position 101) needs 3 + 3 + 1 + 1 + 2 + 2 = 12 bytes of framing, so a gap of 11 is joined
    // and a gap of 12 starts a new span.
    if (!spans.empty()) {
      Span& last = spans.back();
      std::size_t last_end = last.offset + last.length;
      if (start - last_end < FramingSize(static_cast<std::int64_t>(start) + 1, i - start) &&
          i - last.offset <= kMaxRecordLength) {
        last.length = i - last.offset;
        continue;
      }
    }
    // A run of 70000 bytes gives pieces of 32767, 32767 and 4466. The strict comparison leaves at
    // least one byte for the last piece, so no empty span is made.
    for (; i - start > kMaxRecordLength; start += kMaxRecordLength)
      spans.push_back({start, kMaxRecordLength});
    spans.push_back({start, i - start});
  }
  return spans;
}

std::vector<Record> RecordsOf(const std::vector<Span>& spans, std::string_view image) {
  std::vector<Record> records;
  records.reserve(spans.size());
  for (const Span& s : spans) {
    // The offset limit keeps offset + 1 within 32 bits: 2147483646 is the last one accepted.
    if (s.offset + s.length > image.size() || s.offset >= INT32_MAX)
      throw TableError("a place outside the file");
    records.push_back(
        {static_cast<std::int32_t>(s.offset + 1), std::string(image.substr(s.offset, s.length))});
  }
  return records;
}

std::string FormatTable(const std::vector<Record>& records) {
  if (records.size() > kMaxRecords)
    throw TableError(std::to_string(records.size()) + " records; a table holds at most " +
                     std::to_string(kMaxRecords));
  std::string out(kelpo::kTableHeader);
  out += "\r\n" + std::to_string(records.size()) + "\r\n";
  for (std::size_t k = 0; k < records.size(); ++k) {
    const Record& r = records[k];
    std::string where = "record " + std::to_string(k + 1);
    if (r.data.size() > kMaxRecordLength)
      throw TableError(where + " holds " + std::to_string(r.data.size()) +
                       " bytes; a record holds at most " + std::to_string(kMaxRecordLength));
    if (!r.data.empty() && r.position < 1) throw TableError(where + " is at a position below 1");
    // The sum is taken in 64 bits because it can exceed the 32-bit range being tested. One byte at
    // position 2147483647 passes, two do not.
    if (static_cast<std::int64_t>(r.position) + static_cast<std::int64_t>(r.data.size()) - 1 >
        INT32_MAX)
      throw TableError(where + " runs past position 2147483647");
    out += kelpo::kRecordMarker;
    out += std::to_string(r.position) + "," + std::to_string(r.data.size()) + "\r\n";
    // The data goes in unescaped, line ends included, since the stated length marks where it ends.
    out += r.data;
    out += "\r\n";
  }
  return out;
}

void ReplaceFiles(const std::vector<OutputFile>& files) {
  // Every file is written in full before the first of them replaces its target.
  std::vector<std::unique_ptr<dos::WholeFile>> written;
  for (const OutputFile& f : files) {
    written.push_back(std::make_unique<dos::WholeFile>());
    dos::WholeFile& w = *written.back();
    if (int err = w.Begin(f.path)) {
      // An attribute the new file could not be given is named.
      std::string what = w.NotKept().empty() ? "" : " (its " + w.NotKept() + " cannot be kept)";
      Fail(err, "cannot write " + f.path + what);
    }
    for (std::size_t done = 0; done < f.bytes.size();) {
      ssize_t n = ::write(w.fd(), f.bytes.data() + done, f.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so it is reported as a full disk instead of being
      // retried for ever.
      if (n <= 0) Fail(n < 0 ? errno : ENOSPC, "cannot write " + f.path);
      done += static_cast<std::size_t>(n);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (int err = written[i]->Commit()) Fail(err, "cannot write " + files[i].path);
}

}  // namespace kelpotab
