/*
 * Reads a string table with kelpo's own reader, finds where and why it fails, and compares its
 * records with an executable. InspectTable opens the table on one DOS channel, lets
 * kelpo::CheckTable judge it, then goes back to read the good records with their data, describe a
 * failure and note number texts read in part. The helpers for this share the channel and first
 * move it to where they need to read. Channel positions count from 1 and the report's offsets from
 * 0, hence the steps of one between them. DifferenceFrom and StringOverrun work on the
 * executable's bytes in memory.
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
#include "host_file.h"
#include "host_path.h"
#include "release_check.h"

namespace kelpotab {

namespace {

constexpr int kChannel = 1;

[[noreturn]] void Fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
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
  // Fifteen significant digits print whole numbers plainly, 40000 as "40000", and with sign, point
  // and exponent still fit the 32 bytes.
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
  // Needs an unsound verdict and a failure_offset already set. It takes the fields in file order,
  // and the first that cannot be read or converted is the one told.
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
    // A count higher than the records present ends here: with a count of 3 and only two records,
    // record 3 would begin at the table's size.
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
    // A text that is no number and a number too great both land in the handler; ReadAs, called by
    // OutOfRange, tells them apart.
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
    // The channel position counts from 1, so at position 91 of a 100-byte table 90 bytes have been
    // read and 10 are held.
    std::int64_t held = report.table_size - (dos::ChannelPosition(kChannel) - 1);
    return fields + ", but only " + std::to_string(std::max<std::int64_t>(held, 0)) +
           " data bytes follow";
  }
  // A position such as 0 converts well and is refused only as a place in the file, so the limit is
  // added here.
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
  // Keeps one byte more than Quoted shows, so that a longer text still ends in "..." when printed:
  // of 200 bytes 41 are kept and 40 shown.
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
    // Goes from a 0-based offset to the 1-based place behind the marker: a record at offset 50 has
    // its three marker bytes at 51 to 53 and its position text at 54.
    dos::ReadAt(kChannel,
                listed.offset + 1 + static_cast<std::int64_t>(kelpo::kRecordMarker.size()), 0);
    // Has to run before the length's turn, as reading up to the comma leaves the channel at the
    // length text.
    NotePartlyRead(found, listed.number, "position", listed.record.Position,
                   kelpo::ReadUntil(kChannel, ','));
    NotePartlyRead(found, listed.number, "length", listed.record.Length,
                   kelpo::ReadUntil(kChannel, '\n'));
  }
  return found;
}

}  // namespace

// The kind of file is tested before it is opened, because opening a pipe could wait for a writer.
// A DOS fault is turned into an error that names the path.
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

// The most of a file a string table can reach: its positions are at most
// 2147483647.
namespace {
namespace fs = std::filesystem;
constexpr std::uintmax_t kMaxInputBytes = INT32_MAX;
}  // namespace

// The reading stops at the size seen, should the file grow meanwhile.
std::string ReadInput(const std::string& path) {
  const fs::path host = dos::HostPath(path);
  std::error_code ec;
  fs::file_status status = fs::status(host, ec);
  if (ec) throw std::system_error(ec, "cannot open " + path);
  if (fs::is_directory(status)) throw std::runtime_error(path + " is a directory");
  if (!fs::is_regular_file(status)) throw std::runtime_error(path + " is not a regular file");
  std::uintmax_t size = fs::file_size(host, ec);
  if (ec) throw std::system_error(ec, "cannot read " + path);
  if (size > kMaxInputBytes)
    throw std::runtime_error(path + " is larger than a string table can reach (2147483647 bytes)");
  int fd = dos::OpenNoWait(path, O_RDONLY);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  int err = 0;
  // Goes on after short reads and interruptions. A return of 0 means the file has shrunk since its
  // size was taken; the loop stops and the resize below drops the unfilled rest.
  while (done < bytes.size()) {
    std::int64_t n = dos::ReadAtOffset(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Kept at once, since close may change errno before the error is reported.
    if (n < 0) err = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err != 0) throw std::system_error(err, std::generic_category(), "cannot read " + path);
  bytes.resize(done);
  return bytes;
}

TableReport InspectTable(const std::string& path) {
  TableReport report;
  OpenTableFile(path, kChannel);
  // Made only after the channel is open, it closes the channel on each way out, exceptions
  // included. It swallows a fault from closing, because an exception leaving a destructor ends the
  // program.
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
    // Read only to move the channel past the count line to the first record; the value is dropped.
    kelpo::RoundToInt16(kelpo::NumberValue(kelpo::ReadUntil(kChannel, '\n')));
    // A failure at record 4 leaves 3 good ones. With a count of 0 or less the loop does not run.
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
    // Must be worked out before DescribeFailure, which moves the channel; here it still stands
    // right behind the last good record.
    report.failure_offset =
        v.failed_record == 0 ? records_start - 1 : dos::ChannelPosition(kChannel) - 1;
    report.failure_detail = DescribeFailure(report, records_start);
  }
  report.partly_read = PartlyReadNumbers(report, records_start);
  return report;
}

// Goes from the last record to the first, since where two overlap the later one's bytes remain.
// With 4 bytes at position 1 and then 4 at position 3, the second is compared over 3 to 6 and the
// first over 1 and 2 only.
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
      // Compares the gap up to the next range already covered, then jumps behind that range. Bytes
      // past the end of the image count as changed.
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
    // Joins the record's range with those it overlaps or touches, which keeps the map disjoint:
    // [2,5) and [5,8) become [2,8).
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

// The result is always count bytes long, with NULs for places outside the image: 4 bytes asked for
// at position 9 of a 10-byte image are two of its bytes and two NULs.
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

// The releases kelpo takes are asked first, so a record that fits the texts of both kinds gives
// null. The whole record has to lie inside: with texts up to 2000, 3 bytes at 1998 do and 4 do
// not.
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
  // Found by walking back to the byte after the previous NUL, because a record may start in the
  // middle of a string. It serves only to quote that string.
  std::size_t begin = at;  // where the string it starts in begins
  const auto texts_begin = static_cast<std::size_t>(release->texts_first - 1);
  while (begin > texts_begin && image[begin - 1] != '\0') --begin;
  std::size_t nul = at;  // the NUL that ends it
  while (nul < size && image[nul] != '\0') ++nul;
  // More than one NUL may follow a string, and the length advised in the message takes them in.
  // With the next string at position 109, a text from position 101 is told to keep to 7 bytes,
  // which leaves one for its NUL.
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

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += Preview(text, 40);
  return quoted += '"';
}

// The limit counts bytes of the input, not characters of the output, so 40 control bytes can come
// out as 160 characters.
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
