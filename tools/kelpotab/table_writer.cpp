#include "table_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "string_table.h"

namespace kelpotab {

namespace {

std::size_t Digits(std::int64_t n) {
  return std::to_string(n).size();
}

[[noreturn]] void Fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A temporary file beside `path`, written in full and closed.
std::string WriteTemporary(const std::string& path, std::string_view bytes) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail(errno, "cannot create a file beside " + path);
  int err = 0;
  if (::fchmod(fd, NewFileMode()) != 0) err = errno;
  for (std::size_t done = 0; err == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      err = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    Fail(err, "cannot write " + path);
  }
  return temp;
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
    if (!spans.empty()) {
      Span& last = spans.back();
      std::size_t last_end = last.offset + last.length;
      if (start - last_end < FramingSize(static_cast<std::int64_t>(start) + 1, i - start) &&
          i - last.offset <= kMaxRecordLength) {
        last.length = i - last.offset;
        continue;
      }
    }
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
    if (static_cast<std::int64_t>(r.position) + static_cast<std::int64_t>(r.data.size()) - 1 >
        INT32_MAX)
      throw TableError(where + " runs past position 2147483647");
    out += kelpo::kRecordMarker;
    out += std::to_string(r.position) + "," + std::to_string(r.data.size()) + "\r\n";
    out += r.data;
    out += "\r\n";
  }
  return out;
}

void ReplaceFiles(const std::vector<OutputFile>& files) {
  std::vector<std::string> temps;
  try {
    for (const OutputFile& f : files) temps.push_back(WriteTemporary(f.path, f.bytes));
  } catch (...) {
    for (const std::string& t : temps) ::unlink(t.c_str());
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(temps[i].c_str(), files[i].path.c_str()) != 0) {
      int err = errno;
      for (std::size_t j = i; j < temps.size(); ++j) ::unlink(temps[j].c_str());
      Fail(err, "cannot write " + files[i].path);
    }
  }
}

}  // namespace kelpotab
