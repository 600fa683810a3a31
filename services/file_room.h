// The room a file channel has the file system set aside before the writes of
// a table, so that a full disk fails before the first of them
// (FileChannels::Reserve).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace dos {

struct FileSpan;  // file_channels.h

// Has the file system set aside the room that writes of the spans (1-based,
// each at position 1 or more) into fd, a regular file with nothing held back,
// will need: 0 or an errno. Only what lies past the end of the file needs new
// room, unless the file has holes; a file system with no way to reserve gives
// 0 and sets nothing aside. All or nothing: on failure the file has its old
// length and modification time back.
int ReserveSpans(int fd, const std::vector<FileSpan>& spans);

// The 0-based [begin, end) ranges, in order, that ReserveSpans asks room for
// in a file of old_length bytes (with holes or without).
using ReserveRange = std::pair<std::int64_t, std::int64_t>;
std::vector<ReserveRange> ReserveRangesOf(const std::vector<FileSpan>& spans,
                                          std::int64_t old_length, bool holes);

}  // namespace dos
