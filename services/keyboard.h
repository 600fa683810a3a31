// Single keys from standard input, in the order typed. Sleeps in poll() while
// nothing is waiting; the end of input is reported so the program can end.
#pragma once

#include <optional>
#include <string>

#include "key_decoder.h"

namespace dos {

class Keyboard {
 public:
  explicit Keyboard(int fd) : fd_(fd) {}

  // A second descriptor to watch while waiting (the resize pipe): when it is
  // readable, its bytes are drained and Wait returns, so the caller can look.
  void WakeOn(int fd) { wake_fd_ = fd; }
  // Whether the wake descriptor was readable since the last call.
  bool TakeWake();

  // The next key text, or "" at once when none is waiting.
  std::string Poll();
  // Blocks until a key comes; "" when input has ended or a wake came first.
  std::string Wait();
  bool AtEnd() const { return at_end_ && !decoder_.HasKey(); }
  // Drops every key typed so far.
  void Discard();
  // Reads every byte waiting now into keys, which stay (typed ahead).
  void TakeTypedAhead();
  // Drops the bytes waiting unread; the keys taken stay.
  void DropUnread();
  // Sleeps until the wake descriptor is readable (or a while has passed, or
  // input has ended) without reading a key.
  void SleepUntilWake();
  // Windows: where the console's cursor is (the console tells it without a
  // question on the input).
  std::optional<CursorReport> QueryCursor(int out_fd, int timeout_ms = 0);

 private:
  // Reads what is available, waiting up to timeout_ms (-1: forever) for the
  // first byte; returns false when nothing came.
  bool Fill(int timeout_ms);
  void SettleEscape();

  int fd_;
  int wake_fd_ = -1;
  bool woken_ = false;
  bool at_end_ = false;
  KeyDecoder decoder_;
};

}  // namespace dos
