// What the keyboard does the same on every system: keys handed out one at a
// time from the decoder, which the system's key source (posix/keyboard.cpp,
// win/keyboard.cpp) fills.
#include "keyboard.h"

namespace dos {

std::string Keyboard::Poll() {
  if (!decoder_.HasKey()) {
    Fill(0);
    SettleEscape();
  }
  return decoder_.TakeKey();
}

std::string Keyboard::Wait() {
  while (!decoder_.HasKey()) {
    if (at_end_ || woken_) return {};
    Fill(-1);
    SettleEscape();
  }
  return decoder_.TakeKey();
}

void Keyboard::TakeTypedAhead() {
  while (Fill(0)) {
  }
  SettleEscape();
}

void Keyboard::DropUnread() {
  std::deque<std::string> kept = decoder_.TakeAllKeys();
  Discard();
  decoder_.PutBackKeys(std::move(kept));
}

bool Keyboard::TakeWake() {
  bool w = woken_;
  woken_ = false;
  return w;
}

}  // namespace dos
