#include "file_room.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "file_channels.h"
#include "host_file.h"

namespace dos {

namespace {

// Spans to reserve closer than this are reserved as one range.
constexpr std::int64_t kJoinGap = 64 * 1024;

}  // namespace

// Spans that overlap, touch or lie less than kJoinGap apart become one range,
// gaps and all (as writes past the end on DOS take room for the gaps too), so
// that a table of many records costs a call or a few. Spans whose beginnings
// share a stretch of kJoinGap bytes always join, so a table of many short
// records in any order is put in order a stretch at a time, not sorted.
std::vector<ReserveRange> ReserveRangesOf(const std::vector<FileSpan>& spans,
                                          std::int64_t old_length, bool holes) {
  std::vector<ReserveRange> wanted;
  wanted.reserve(spans.size());
  std::int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const FileSpan& s : spans) {
    if (s.count <= 0) continue;
    std::int64_t begin = s.position - 1, end = begin + s.count;
    if (!holes) begin = std::max<std::int64_t>(begin, old_length);
    if (begin >= end) continue;
    wanted.emplace_back(begin, end);
    lo = std::min(lo, begin);
    hi = std::max(hi, begin);
  }
  if (wanted.empty()) return wanted;
  const auto stretches = static_cast<std::uint64_t>(hi - lo) / kJoinGap + 1;
  if (stretches <= 4 * wanted.size() + 1024) {
    std::vector<ReserveRange> stretch(stretches, {INT64_MAX, INT64_MIN});
    for (const auto& [begin, end] : wanted) {
      ReserveRange& r = stretch[static_cast<std::uint64_t>(begin - lo) / kJoinGap];
      r.first = std::min(r.first, begin);
      r.second = std::max(r.second, end);
    }
    wanted.clear();
    for (const ReserveRange& r : stretch)
      if (r.first != INT64_MAX) wanted.push_back(r);
  } else {
    std::sort(wanted.begin(), wanted.end());
  }
  std::vector<ReserveRange> ranges;
  for (const auto& [begin, end] : wanted) {
    if (!ranges.empty() && begin <= ranges.back().second + kJoinGap)
      ranges.back().second = std::max(ranges.back().second, end);
    else
      ranges.emplace_back(begin, end);
  }
  return ranges;
}

int ReserveSpans(int fd, const std::vector<FileSpan>& spans) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  const off_t old_length = st.st_size;
  std::int64_t first_hole = FirstHole(fd);
  const bool holes = first_hole >= 0 && first_hole < old_length;
  for (const auto& [begin, end] : ReserveRangesOf(spans, old_length, holes)) {
    int err = ReserveRoom(fd, begin, end - begin);
    if (err == 0) continue;
    if (err == EOPNOTSUPP) return 0;  // no way to reserve here
    // The file is given back as it was: its length and its modification time.
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_size != old_length) {
      int ignored = ::ftruncate(fd, old_length);
      (void)ignored;
    }
    if (::fstat(fd, &now) == 0 && TimesOf(now).modified_ns != TimesOf(st).modified_ns)
      SetModifiedTime(fd, TimesOf(st).modified_ns);
    return err;
  }
  return 0;
}

}  // namespace dos
