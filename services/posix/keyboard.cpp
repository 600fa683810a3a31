#include "keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace dos {

bool Keyboard::Fill(int timeout_ms) {
  if (at_end_) return false;
  struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int r;
  do {
    r = ::poll(p, wake_fd_ >= 0 ? 2 : 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  if (wake_fd_ >= 0 && (p[1].revents & POLLIN)) {
    char drain[64];
    while (::read(wake_fd_, drain, sizeof drain) > 0) {
    }
    woken_ = true;
  }
  if ((p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
  unsigned char buf[256];
  ssize_t n;
  do {
    n = ::read(fd_, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    at_end_ = true;
    decoder_.Timeout();
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i]);
  return true;
}

// An Escape at the end of what was read may start a sequence: give the rest
// a moment to arrive before taking it for the Escape key.
void Keyboard::SettleEscape() {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMs);
  while (decoder_.Pending()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || at_end_) {
      decoder_.Timeout();
    } else if (Fill(static_cast<int>(left))) {
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMs);
    }
  }
}

void Keyboard::Discard() {
  if (isatty(fd_)) tcflush(fd_, TCIFLUSH);
  while (Fill(0)) {
  }
  SettleEscape();
  decoder_.DiscardKeys();
}

std::optional<CursorReport> Keyboard::QueryCursor(int out_fd, int timeout_ms) {
  if (!isatty(fd_) || !isatty(out_fd)) return std::nullopt;
  static const char kQuery[] = "\x1b[6n";
  if (::write(out_fd, kQuery, sizeof kQuery - 1) < 0) return std::nullopt;
  decoder_.ExpectCursorReport();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto r = decoder_.TakeCursorReport()) return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || at_end_) return std::nullopt;
    Fill(static_cast<int>(left));
  }
}

}  // namespace dos
