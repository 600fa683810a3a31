// The display's frames reach a terminal whole however slowly it takes them:
// on non-blocking output that is full, the write waits and goes on, and a
// cell counts as drawn only once written. What they leave on a terminal, with
// background colour erase and without it, is the screen, cell by cell, in
// few bytes.

#include "terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// ---------------------------------------------------------------------------
// What the frames leave on a terminal

using Step = std::function<void(dos::TextScreen&)>;

void Print(dos::TextScreen& s, int row, int col, int colour, const std::string& text) {
  s.MoveCursor(row, col);
  s.SetColor(colour);
  s.PrintText(text);
}

// "Checking..." alone on a cleared page.
void FirstPage(dos::TextScreen& s) {
  s.SetColor(dos::kLightGrey);
  s.Clear();
  s.PrintText("Checking Files and directory...");
}

// A cleared page of text in several colours, with gaps of one blank.
void MenuPage(dos::TextScreen& s) {
  s.SetColor(dos::kLightGrey);
  s.Clear();
  Print(s, 1, 20, dos::kGreen, "V O S K A R  -  T C");
  Print(s, 4, 1, dos::kWhite, "Current Voskar TC Status:");
  Print(s, 4, 27, dos::kLightGrey, "Un-Installed.");
  Print(s, 15, 15, dos::kDarkGrey, "3) Un-Install Voskar TC");
  Print(s, 25, 75, dos::kYellow, "x y z");
  s.MoveCursor(24, 1);
}

struct PageCase {
  const char* label;
  std::vector<Step> frames;  // each changes the screen, then a frame is drawn
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.label;
}

const PageCase kPageCases[] = {
    {"a_first_page", {FirstPage}},
    {"a_cleared_page_over_a_drawn_one", {FirstPage, MenuPage}},
    {"text_over_a_drawn_page",
     {MenuPage,
      [](dos::TextScreen& s) {
        Print(s, 4, 27, dos::kLightGrey, "Installed.   ");
        Print(s, 1, 22, dos::kGreen, "0");
        Print(s, 1, 26, dos::kRed, "S");
      }}},
    {"a_cleared_page_in_another_colour",
     {MenuPage,
      [](dos::TextScreen& s) {
        s.SetColor(dos::kLightBlue);
        s.Clear();
        s.PrintText("blue");
      }}},
};

// The frames the display writes for the steps, one string each.
std::vector<std::string> FramesOf(const std::vector<Step>& steps, bool no_colour,
                                  dos::TextScreen& screen) {
  char name[] = "/tmp/terminal-display-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::unlink(name);
  dos::TerminalDisplay display(fd, true, no_colour);
  std::vector<std::string> frames;
  off_t done = 0;
  for (const Step& step : steps) {
    step(screen);
    display.Render(screen);
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    std::string frame(static_cast<std::size_t>(end - done), '\0');
    EXPECT_EQ(::pread(fd, frame.data(), frame.size(), done), static_cast<ssize_t>(frame.size()));
    frames.push_back(frame);
    done = end;
  }
  ::close(fd);
  return frames;
}

// Every cell and the cursor of an 80x25 terminal that read the frames, as
// far as they differ from the screen; "" when none does. Without background
// colour erase, an erase leaves the terminal's default background. (Rows a
// scroll brings in are taken as blank in the pen's background: that, every
// common terminal does.)
std::string Differences(const std::vector<std::string>& frames, const dos::TextScreen& screen,
                        bool no_colour, bool bce) {
  VTerm* vt = vterm_new(dos::TextScreen::kRows, dos::TextScreen::kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* vts = vterm_obtain_screen(vt);
  vterm_screen_reset(vts, 1);
  for (std::string f : frames) {
    if (!bce)
      for (const char* erase : {"\x1b[2J", "\x1b[J", "\x1b[2K", "\x1b[K"}) {
        // The erase in the default background; the pen stays as it was.
        const std::string e = erase, plain = "\x1b[49m" + e + (no_colour ? "" : "\x1b[40m");
        for (std::size_t at = 0; (at = f.find(e, at)) != std::string::npos; at += plain.size())
          f.replace(at, e.size(), plain);
      }
    vterm_input_write(vt, f.data(), f.size());
  }
  static const int kFromAnsi[8] = {dos::kBlack, dos::kRed,     dos::kGreen, dos::kBrown,
                                   dos::kBlue,  dos::kMagenta, dos::kCyan,  dos::kLightGrey};
  std::string diff;
  for (int r = 1; r <= dos::TextScreen::kRows; ++r) {
    for (int c = 1; c <= dos::TextScreen::kCols; ++c) {
      VTermScreenCell got;
      vterm_screen_get_cell(vts, VTermPos{r - 1, c - 1}, &got);
      const dos::Cell& want = screen.At(r, c);
      char ch = got.chars[0] == 0 ? ' ' : static_cast<char>(got.chars[0]);
      bool ok = ch == static_cast<char>(want.ch);
      if (no_colour) {
        // (libvterm keeps no faint.)
        ok = ok && VTERM_COLOR_IS_DEFAULT_BG(&got.bg);
        if (want.ch != ' ') ok = ok && (got.attrs.bold != 0) == (want.colour > dos::kDarkGrey);
      } else {
        // The background black (not the terminal's default), and the
        // foreground shown wherever there is a character.
        ok = ok && VTERM_COLOR_IS_INDEXED(&got.bg) && got.bg.indexed.idx == 0;
        if (want.ch != ' ') {
          int idx = VTERM_COLOR_IS_INDEXED(&got.fg) ? got.fg.indexed.idx : -1;
          ok = ok && idx >= 0 && idx < 16 && kFromAnsi[idx & 7] + (idx >= 8 ? 8 : 0) == want.colour;
        }
      }
      if (!ok)
        diff += "cell " + std::to_string(r) + "," + std::to_string(c) + " shows '" +
                std::string(1, ch) + "'\n";
    }
  }
  VTermPos at;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &at);
  if (at.row + 1 != screen.CursorRow() || at.col + 1 != screen.CursorCol())
    diff += "cursor at " + std::to_string(at.row + 1) + "," + std::to_string(at.col + 1) + "\n";
  vterm_free(vt);
  return diff;
}

class PageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageTest, TheTerminalShowsTheScreenWithAndWithoutBackgroundColourErase) {
  for (bool no_colour : {false, true}) {
    dos::TextScreen screen;
    std::vector<std::string> frames = FramesOf(GetParam().frames, no_colour, screen);
    for (bool bce : {true, false})
      EXPECT_EQ(Differences(frames, screen, no_colour, bce), "")
          << (no_colour ? "NO_COLOR, " : "colours, ") << (bce ? "erase in colour" : "plain erase");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageTest, ::testing::ValuesIn(kPageCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(TerminalDisplay, APageClearedOverADrawnOneGoesToTheScrollbackAndTheNewIsDrawnOverIt) {
  dos::TextScreen screen;
  std::vector<std::string> frames = FramesOf({FirstPage, MenuPage}, false, screen);
  ASSERT_EQ(frames.size(), 2u);
  // The first page is drawn whole, blanks included: without background
  // colour erase they would show the default background. Nothing clears the
  // whole terminal: some terminals copy a cleared screen into their
  // scrollback.
  for (const std::string& f : frames) EXPECT_EQ(f.find("\x1b[2J"), std::string::npos);
  EXPECT_GT(frames[0].size(), 2000u);
  // The second scrolls the one row of the first page out from the bottom
  // row, draws the row that comes in there whole, and the 85 cells of the
  // menu's text, the gaps of one blank written over, a change of colour for
  // each part, a move to each row and the cursor.
  EXPECT_NE(frames[1].find("\x1b[9999H\n"), std::string::npos) << frames[1];
  EXPECT_LT(frames[1].size(), 300u) << frames[1].size();
  EXPECT_NE(frames[1].find("V O S K A R  -  T C"), std::string::npos) << "no moves between letters";
}

TEST(TerminalDisplay, WithoutColoursBlanksAreLeftToTheErase) {
  dos::TextScreen screen;
  std::vector<std::string> frames = FramesOf({MenuPage}, true, screen);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_LT(frames[0].size(), 250u) << frames[0].size();
}

}  // namespace

namespace {

// A terminal of the given height (libvterm) that keeps the rows it scrolls
// out, and reads what the display writes to a file.
struct HistoryTerminal {
  VTerm* vt;
  std::vector<std::string> history;
  explicit HistoryTerminal(int rows) : vt(vterm_new(rows, dos::TextScreen::kCols)) {
    vterm_set_utf8(vt, 1);
    VTermScreen* vts = vterm_obtain_screen(vt);
    static const VTermScreenCallbacks kCallbacks = {.damage = nullptr,
                                                    .moverect = nullptr,
                                                    .movecursor = nullptr,
                                                    .settermprop = nullptr,
                                                    .bell = nullptr,
                                                    .resize = nullptr,
                                                    .sb_pushline = PushLine,
                                                    .sb_popline = nullptr};
    vterm_screen_set_callbacks(vts, &kCallbacks, this);
    vterm_screen_reset(vts, 1);
  }
  ~HistoryTerminal() { vterm_free(vt); }
  static std::string Text(int cols, const VTermScreenCell* cells) {
    std::string s;
    for (int c = 0; c < cols; ++c)
      s += cells[c].chars[0] ? static_cast<char>(cells[c].chars[0]) : ' ';
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    static_cast<HistoryTerminal*>(user)->history.push_back(Text(cols, cells));
    return 1;
  }
  // The history and then the screen's rows, the empty rows at the end left out.
  std::vector<std::string> All() {
    std::vector<std::string> all = history;
    int rows, cols;
    vterm_get_size(vt, &rows, &cols);
    for (int r = 0; r < rows; ++r) {
      VTermScreenCell cells[dos::TextScreen::kCols];
      for (int c = 0; c < cols; ++c)
        vterm_screen_get_cell(vterm_obtain_screen(vt), VTermPos{r, c}, &cells[c]);
      all.push_back(Text(cols, cells));
    }
    while (!all.empty() && all.back().empty()) all.pop_back();
    return all;
  }
};

}  // namespace

// Lines printed in bursts larger than the view, drawn between bursts on
// terminals of several heights: every line reaches the terminal's history or
// its screen once, in order, after what a command wrote there before the
// program, and a cleared page goes to the history as well.
TEST(TerminalDisplay, EveryLineReachesTheHistoryOnceAtEveryHeightAndBurst) {
  struct Case {
    int rows, burst, lines;
    bool clear_at_end;
  } const cases[] = {{25, 60, 200, false}, {24, 60, 200, false}, {15, 60, 200, false},
                     {24, 1, 40, false},   {15, 7, 100, true},   {25, 3000, 3000, true},
                     {40, 60, 200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, bursts of " + std::to_string(c.burst));
    // The display on a pseudo-terminal of that height; what it writes is read
    // on the other side as it comes and handed to the terminal at the end.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios raw;
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(c.rows);
    ws.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &ws);
    std::string written;
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(master, buf, sizeof buf)) > 0)
        written.append(buf, static_cast<std::size_t>(n));
    });
    HistoryTerminal term(c.rows);
    std::vector<std::string> said;
    {
      dos::TextScreen screen;
      dos::TerminalDisplay display(fd, true);
      for (int i = 1; i <= c.lines; ++i) {
        said.push_back("line " + std::to_string(i));
        screen.PrintLine(said.back());
        if (i % c.burst == 0 || i == c.lines) display.Render(screen);
      }
      if (c.clear_at_end) {
        screen.Clear();
        screen.PrintLine("after");
        said.push_back("after");
        display.Render(screen);
      }
    }
    ::close(fd);
    reader.join();
    ::close(master);
    // What a command wrote before the program, the cursor on the row below it.
    const std::string before = "tool said 1\r\ntool said 2\r\n";
    vterm_input_write(term.vt, before.data(), before.size());
    said.insert(said.begin(), {"tool said 1", "tool said 2"});
    vterm_input_write(term.vt, written.data(), written.size());
    std::vector<std::string> all = term.All();
    if (c.clear_at_end) {
      // The rows above "after" on the cleared page are blank.
      while (all.size() >= 2 && all[all.size() - 2].empty()) all.erase(all.end() - 2);
    }
    EXPECT_EQ(all, said);
  }
}
