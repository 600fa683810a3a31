// Turns the bytes a terminal sends into DOS key texts: one character for an
// ordinary key, a zero byte and the scan code for an extended key. Fed bytes by
// the keyboard, or by tests; knows nothing about file descriptors.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace dos {

struct CursorReport {
  int row;
  int col;
};

class KeyDecoder {
 public:
  // How long to wait after an Escape for the rest of a sequence.
  static constexpr int kEscapeTimeoutMs = 50;

  void Feed(std::uint8_t byte);
  // No further byte came within the timeout: a pending lone Escape becomes a key.
  void Timeout();
  // An Escape or an unfinished sequence is waiting for more bytes.
  bool Pending() const { return !seq_.empty(); }

  bool HasKey() const { return !keys_.empty(); }
  std::string TakeKey();
  // Terminal answers to a cursor position query (ESC [ row ; col R) are kept
  // apart from the keys, once a query has been sent: until the answer comes,
  // F3 with Shift, Ctrl or Alt (the same bytes) is taken for it.
  void ExpectCursorReport() { report_expected_ = true; }
  std::optional<CursorReport> TakeCursorReport();
  void DiscardKeys() { keys_.clear(); }

 private:
  void FinishSequence();
  void PushExtended(int scan) { keys_.push_back(std::string{'\0', static_cast<char>(scan)}); }

  static constexpr std::size_t kLongest = 32;
  std::string seq_;  // bytes of an escape sequence so far, starting with ESC
  bool overlong_ = false;
  std::deque<std::string> keys_;
  std::optional<CursorReport> report_;
  bool report_expected_ = false;
};

}  // namespace dos
