// The read window of a file channel: a stretch of the file's bytes held in
// memory, so that a program that reads a table a few bytes at a time, with
// jumps over data, costs a small read per jump and not a system call per read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace dos {

class FileWindow {
 public:
  // Reads of this many bytes or more go straight between the file and the
  // caller; shorter ones fill a window of this size.
  static constexpr std::size_t kSize = 8 * 1024;
  // A file no longer than this is read whole by its first read.
  static constexpr std::size_t kSmallFile = 64 * 1024;

  std::int64_t start() const { return start_; }
  std::int64_t end() const { return start_ + static_cast<std::int64_t>(length_); }
  bool Holds(std::int64_t at) const { return at >= start_ && at < end(); }
  bool HoldsAll(std::int64_t at, std::size_t n) const {
    return at >= start_ && at + static_cast<std::int64_t>(n) <= end();
  }
  // The bytes held from `at` (which the window holds) to its end.
  const char* At(std::int64_t at) const { return bytes_.get() + (at - start_); }
  std::string_view From(std::int64_t at) const {
    return {At(at), static_cast<std::size_t>(end() - at)};
  }

  // Reads `want` bytes, or what the file holds of them, from `at` on; false
  // when it holds none there.
  bool Fill(int fd, std::int64_t at, std::size_t want);
  // How much a peek of n bytes at `at` that the window does not hold reads:
  // reading on (from inside the window, or after a short step over data past
  // its end) takes a whole window, a table of short records then costing a
  // few system calls a megabyte; after a long jump (over a large record's
  // data) a little is enough for what comes next.
  std::size_t PeekFill(std::int64_t at, std::size_t n) const;
  // How much a read that the window does not hold reads: a whole window when
  // it reads on from the window, so that the records of a table copied one
  // after another cost a few system calls a megabyte; else a short one.
  std::size_t ReadFill(std::int64_t at) const;

  // Keeps the window true to a write of n bytes from data at `at`.
  void Sees(const char* data, std::size_t n, std::int64_t at) {
    if (at < end() && start_ < at + static_cast<std::int64_t>(n)) Copy(data, n, at);
  }

 private:
  void Copy(const char* data, std::size_t n, std::int64_t at);

  // Not a vector: a larger window is read over at once, never filled with
  // zero bytes first.
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::int64_t start_ = 0;
  std::size_t length_ = 0;  // bytes of the file held
};

}  // namespace dos
