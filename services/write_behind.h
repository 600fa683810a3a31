// The writes a file channel holds back: one run of adjacent bytes, written
// out by the channel when it is full, when a write elsewhere starts, before a
// read of the file, and when the channel closes. A table of records that
// follow one another then costs a system call a megabyte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dos {

class WriteBehind {
 public:
  // A run that reaches this length is written out.
  static constexpr std::size_t kRunSize = 1024 * 1024;

  bool Empty() const { return length_ == 0; }
  bool Full() const { return length_ >= kRunSize; }
  std::size_t length() const { return length_; }
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return start_ + static_cast<std::int64_t>(length_); }
  // Whether a write at `at` joins the run: it begins inside the run or right
  // after its end.
  bool Joins(std::int64_t at) const { return length_ != 0 && at >= start_ && at <= end(); }
  // Whether the run holds the byte at `at`.
  bool Inside(std::int64_t at) const { return length_ != 0 && at >= start_ && at < end(); }
  bool Overlaps(std::int64_t at, std::size_t n) const {
    return length_ != 0 && at < end() && start_ < at + static_cast<std::int64_t>(n);
  }

  // Room for n bytes at `at`, which joins the run or, when the run is empty,
  // begins a new one. The caller fills the room.
  char* Room(std::int64_t at, std::size_t n) {
    if (length_ == 0) start_ = at;
    std::size_t off = static_cast<std::size_t>(at - start_);
    std::size_t len = std::max(length_, off + n);
    if (len > capacity_) Grow(len);
    length_ = len;
    return bytes_.get() + off;
  }
  // Gives back the room past the first `length` bytes of the run, room that
  // was not filled.
  void CutTo(std::size_t length) { length_ = length; }

  // Hands out the run to be written and empties it; the bytes hold until the
  // next Room.
  struct Run {
    const char* data;
    std::size_t length;
    std::int64_t start;
  };
  Run Take() {
    Run run{bytes_.get(), length_, start_};
    length_ = 0;
    return run;
  }

 private:
  void Grow(std::size_t len);

  // Not a vector: growing the run must not fill it with zero bytes first.
  std::unique_ptr<char[]> bytes_;
  std::size_t length_ = 0, capacity_ = 0;
  std::int64_t start_ = 0;
};

}  // namespace dos
