// Turns the bytes a terminal sends into DOS key texts: one character for an
// ordinary key, a zero byte and the scan code for an extended key. Fed bytes by
// the keyboard, or by tests; knows nothing about file descriptors.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace dos {

// Where a console's cursor is (Windows tells it; the terminal is never asked).
struct CursorReport {
  int row;
  int col;
};

class KeyDecoder {
 public:
  // How long to wait after an Escape, and after each byte of a sequence, for
  // the rest: ESCDELAY milliseconds, as curses has it (1000 unless set).
  static int EscapeDelayMs();
  // The delay an ESCDELAY of `value` gives (nullptr when it is not set).
  static int EscapeDelayOf(const char* value);

  void Feed(std::uint8_t byte);
  // No further byte came within the delay: a pending lone Escape becomes a
  // key, Escape and one byte an Alt key, a sequence cut short a key nothing
  // acts on; what is left of a cut sequence when it comes within the next
  // delay is dropped, up to and with its final byte. After that delay, bytes
  // are keys again (a second Timeout ends the dropping).
  void Timeout();
  // An Escape or an unfinished sequence is waiting for more bytes, or the
  // rest of a cut one may still come.
  bool Pending() const { return !seq_.empty() || dropping_; }

  bool HasKey() const { return !keys_.empty(); }
  std::string TakeKey();
  void DiscardKeys() { keys_.clear(); }
  // Every key waiting, taken out; put back in front of any decoded since.
  std::deque<std::string> TakeAllKeys() { return std::exchange(keys_, {}); }
  void PutBackKeys(std::deque<std::string> keys) {
    keys.insert(keys.end(), keys_.begin(), keys_.end());
    keys_ = std::move(keys);
  }

 private:
  void FeedKey(std::uint8_t byte);
  void FeedAfterEscape(std::uint8_t byte);
  void FeedSequence(std::uint8_t byte);
  void FinishSequence();
  void PushExtended(int scan) { keys_.push_back(std::string{'\0', static_cast<char>(scan)}); }

  static constexpr std::size_t kLongest = 32;
  std::string seq_;  // bytes of an escape sequence so far, starting with ESC
  bool overlong_ = false;
  bool dropping_ = false;  // the rest of a sequence cut short by the delay
  int mouse_left_ = 0;     // bytes of an X10 mouse report still to come
  std::deque<std::string> keys_;
};

}  // namespace dos
