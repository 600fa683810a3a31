/*
 * Refills a single contiguous stretch of a file, chooses how much to read by how far the new
 * offset lies from that stretch, and patches the held bytes when a write overlaps them.
 */
#include "file_window.h"

#include <algorithm>
#include <cstring>

#include "file_io.h"

namespace dos {

namespace {
constexpr std::size_t kJumpWindow = 1024;
constexpr std::size_t kReadOnWindow = 64 * 1024;
}  // namespace

bool FileWindow::Fill(int fd, std::int64_t at, std::size_t want) {
  start_ = at;
  length_ = 0;  // a failed read leaves nothing held
  if (capacity_ < want) {
    bytes_.reset(new char[want]);
    capacity_ = want;
  }
  length_ = ReadFully(fd, bytes_.get(), want, at);
  return length_ != 0;
}

std::size_t FileWindow::PeekFill(std::int64_t at, std::size_t n) const {
  // With bytes 0 to 8191 held, a peek at 16384 still reads on; one at 16385 is a jump.
  bool reading_on = at >= start_ && at <= end() + static_cast<std::int64_t>(kSize);
  return std::max(n, reading_on ? kReadOnWindow : kJumpWindow);
}

std::size_t FileWindow::ReadFill(std::int64_t at) const {
  bool reading_on = length_ != 0 && at >= start_ && at <= end() + static_cast<std::int64_t>(kSize);
  return reading_on ? kReadOnWindow : kSize;
}

void FileWindow::Copy(const char* data, std::size_t n, std::int64_t at) {
  // Sees has checked for an overlap; without one, hi - lo could be negative and become a huge
  // size.
  std::int64_t lo = std::max(at, start_), hi = std::min(at + static_cast<std::int64_t>(n), end());
  std::memcpy(bytes_.get() + (lo - start_), data + (lo - at), static_cast<std::size_t>(hi - lo));
}

}  // namespace dos
