#include "keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
// the delay to arrive (from each byte that comes) before taking it for the
// Escape key.
void Keyboard::SettleEscape() {
  const auto delay = std::chrono::milliseconds(KeyDecoder::EscapeDelayMs());
  auto deadline = std::chrono::steady_clock::now() + delay;
  while (decoder_.Pending()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || at_end_) {
      decoder_.Timeout();
      deadline = std::chrono::steady_clock::now() + delay;
    } else if (Fill(static_cast<int>(left))) {
      deadline = std::chrono::steady_clock::now() + delay;
    }
  }
}

void Keyboard::SleepUntilWake() {
  if (at_end_) {
    // Keys typed ahead of the end are still to come: asleep until a wake.
    struct pollfd wake {
      wake_fd_, POLLIN, 0
    };
    if (decoder_.HasKey() && wake_fd_ >= 0 && ::poll(&wake, 1, 1000) > 0) {
      char drain[64];
      while (::read(wake_fd_, drain, sizeof drain) > 0) {
      }
      woken_ = true;
    }
    return;
  }
  // Input at its end: a pipe or terminal hung up with nothing left in it, a
  // file read to its end, or a device that is no terminal (/dev/null). Only
  // hang-ups are asked for: the keys stay unread.
  struct pollfd in {
    fd_, 0, 0
  };
  ::poll(&in, 1, 0);
  const bool hung_up = (in.revents & (POLLHUP | POLLERR)) != 0;
  int waiting = 0;
  struct stat st {};
  if (in.revents & POLLNVAL) {
    at_end_ = true;
  } else if (hung_up) {
    at_end_ = ::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting == 0;
  } else if (::fstat(fd_, &st) == 0 && !isatty(fd_)) {
    if (S_ISREG(st.st_mode)) at_end_ = ::lseek(fd_, 0, SEEK_CUR) >= st.st_size;
    if (S_ISCHR(st.st_mode)) at_end_ = true;
  }
  if (at_end_) {
    decoder_.Timeout();
    return;
  }
  // Asleep until a wake, or the input hangs up (once it has, keys are left
  // in it and only the wake counts).
  struct pollfd p[2] = {{wake_fd_, POLLIN, 0}, {hung_up ? -1 : fd_, 0, 0}};
  int r;
  do {
    r = ::poll(p, 2, 1000);
  } while (r < 0 && errno == EINTR);
  if (wake_fd_ >= 0 && (p[0].revents & POLLIN)) {
    char drain[64];
    while (::read(wake_fd_, drain, sizeof drain) > 0) {
    }
    woken_ = true;
  }
}

void Keyboard::Discard() {
  if (isatty(fd_)) tcflush(fd_, TCIFLUSH);
  while (Fill(0)) {
  }
  SettleEscape();
  decoder_.DiscardKeys();
}

}  // namespace dos
