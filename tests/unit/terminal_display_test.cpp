// The display's frames reach a terminal whole however slowly it takes them:
// on non-blocking output that is full, the write waits and goes on, and a
// cell counts as drawn only once written.

#include "terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "text_screen.h"

namespace {

// A screen whose every cell differs from the one before in colour, so that a
// frame is many times what a small pipe holds.
dos::TextScreen ColourfulScreen() {
  dos::TextScreen screen;
  for (int r = 1; r <= dos::TextScreen::kRows; ++r) {
    screen.MoveCursor(r, 1);
    for (int c = 1; c <= dos::TextScreen::kCols; ++c) {
      screen.SetColor((r + c) % 16);
      screen.PrintText(std::string(1, static_cast<char>('A' + (r * c) % 26)));
    }
  }
  screen.MoveCursor(12, 40);
  return screen;
}

// What the display writes for two frames (the screen, then nothing new) into
// a pipe of one page, its write end non-blocking or not; a reader takes 64
// bytes at a time, waiting for each.
std::string Frames(bool non_blocking) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  if (non_blocking) ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
  std::string got;
  std::thread reader([&] {
    char buf[64];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::yield();
    }
  });
  {
    dos::TextScreen screen = ColourfulScreen();
    dos::TerminalDisplay display(p[1], true);
    display.Render(screen);
    display.Render(screen);
  }
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  return got;
}

TEST(TerminalDisplay, AFrameReachesASlowNonBlockingTerminalWhole) {
  std::string blocking = Frames(false), non_blocking = Frames(true);
  ASSERT_GT(blocking.size(), 4u * 4096) << "the frame is larger than the pipe";
  EXPECT_EQ(non_blocking.size(), blocking.size());
  EXPECT_TRUE(non_blocking == blocking) << "the same bytes, none dropped";
  // The second frame only places the cursor: every cell was drawn by the first.
  EXPECT_TRUE(blocking.ends_with("\x1b[12;40H\x1b[12;40H"))
      << blocking.substr(blocking.size() - 40);
}

}  // namespace
