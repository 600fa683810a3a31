#include "tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ptytest {

namespace {

namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;     // exit code, or -1 when it did not exit by itself
  std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with standard input from /dev/null and collects
// what it prints.
ToolResult RunTool(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw HarnessError("pipe: " + std::string(strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ToolResult result;
  if (err != 0) {
    ::close(pipe_fds[0]);
    result.output = args[0] + ": " + strerror(err);
    return result;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Should the test process die before its TmuxSession is destroyed (a crash, a
// ctest timeout), this ends the tmux server and removes its directory within a
// second or so. It also ends by itself once the directory is gone. It runs
// detached, its output nowhere, so that nobody waits for it.
void StartWatchdog(const fs::path& dir, const std::string& socket) {
  std::string script = "( while kill -0 " + std::to_string(::getpid()) +
                       " 2>/dev/null && [ -d \"$1\" ]; do sleep 1; done; "
                       "tmux -S \"$2\" kill-server 2>/dev/null; rm -rf \"$1\" ) "
                       "</dev/null >/dev/null 2>&1 &";
  RunTool({"/bin/sh", "-c", script, "sh", dir.string(), socket});
}

fs::path MakeTempDir(const fs::path& parent) {
  std::string pattern = (parent / "ptytest.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw HarnessError("mkdtemp " + pattern + ": " + strerror(errno));
  return pattern;
}

// tmux takes an argument that ends in ";" as the end of a command; "\;" at the
// end stands for the character itself.
std::string TmuxLiteral(std::string arg) {
  if (!arg.empty() && arg.back() == ';') arg.insert(arg.size() - 1, "\\");
  return arg;
}

// The SGR colour numbers 30..37 are in ANSI order (red before blue); the PC's
// are the other way round. The table is its own inverse.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Pen {
  int fg = kDefaultColour, bg = kDefaultColour;
  bool bold = false;
  bool faint = false;
};

void ApplySgr(Pen& pen, std::string_view params) {
  std::vector<int> p;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = params.find_first_of(";:", start);
    std::string_view part = params.substr(start, end == std::string_view::npos ? end : end - start);
    int v = 0;
    for (char c : part) v = c >= '0' && c <= '9' ? v * 10 + (c - '0') : v;
    p.push_back(v);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    int v = p[i];
    if (v == 0) {
      pen = Pen{};
    } else if (v == 1) {
      pen.bold = true;
    } else if (v == 2) {
      pen.faint = true;
    } else if (v == 22) {
      pen.bold = false;
      pen.faint = false;
    } else if (v >= 30 && v <= 37) {
      pen.fg = kAnsiToPc[v - 30];
    } else if (v >= 90 && v <= 97) {
      pen.fg = kAnsiToPc[v - 90] + 8;
    } else if (v == 39) {
      pen.fg = kDefaultColour;
    } else if (v >= 40 && v <= 47) {
      pen.bg = kAnsiToPc[v - 40];
    } else if (v >= 100 && v <= 107) {
      pen.bg = kAnsiToPc[v - 100] + 8;
    } else if (v == 49) {
      pen.bg = kDefaultColour;
    } else if (v == 38 || v == 48) {
      int& target = v == 38 ? pen.fg : pen.bg;
      if (i + 2 < p.size() && p[i + 1] == 5) {
        int n = p[i + 2];
        target = n < 8 ? kAnsiToPc[n] : n < 16 ? kAnsiToPc[n - 8] + 8 : kOtherColour;
        i += 2;
      } else if (i + 4 < p.size() && p[i + 1] == 2) {
        target = kOtherColour;
        i += 4;
      }
    }
  }
}

std::size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- ScreenShot

ScreenShot ScreenShot::Parse(std::string_view captured, int rows, int cols) {
  ScreenShot shot;
  shot.rows_ = rows;
  shot.cols_ = cols;
  shot.cells_.assign(static_cast<std::size_t>(rows * cols), Cell{});
  Pen pen;
  int row = 1, col = 1;
  std::size_t i = 0;
  while (i < captured.size() && row <= rows) {
    unsigned char c = static_cast<unsigned char>(captured[i]);
    if (c == '\n') {
      ++row;
      col = 1;
      ++i;
    } else if (c == 0x1b) {
      // CSI: ESC [ parameters final-byte. Only SGR (final "m") matters here.
      if (i + 1 < captured.size() && captured[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < captured.size() && (captured[j] < 0x40 || captured[j] > 0x7e)) ++j;
        if (j < captured.size() && captured[j] == 'm')
          ApplySgr(pen, captured.substr(i + 2, j - i - 2));
        i = j + 1;
      } else {
        i += 2;
      }
    } else if (c < 0x20) {
      ++i;
    } else {
      std::size_t n = std::min(Utf8Length(c), captured.size() - i);
      if (col <= cols) {
        Cell& cell = shot.cells_[static_cast<std::size_t>((row - 1) * cols + (col - 1))];
        cell.glyph = std::string(captured.substr(i, n));
        cell.fg = pen.fg;
        cell.bg = pen.bg;
        cell.bold = pen.bold;
        cell.faint = pen.faint;
      }
      ++col;
      i += n;
    }
  }
  return shot;
}

const Cell& ScreenShot::At(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > cols_)
    throw HarnessError("no cell at row " + std::to_string(row) + ", column " + std::to_string(col));
  return cells_[static_cast<std::size_t>((row - 1) * cols_ + (col - 1))];
}

std::string ScreenShot::Text(int row, int col, int count) const {
  std::string s;
  for (int c = col; c < col + count && c <= cols_; ++c) s += At(row, c).glyph;
  return s;
}

std::string ScreenShot::Row(int row) const {
  return Text(row, 1, cols_);
}

std::string ScreenShot::Trimmed(int row) const {
  std::string s = Row(row);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string ScreenShot::Colours(int row, int col, int count) const {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int c = col; c < col + count && c <= cols_; ++c) {
    int fg = At(row, c).fg;
    s += fg == kDefaultColour ? '.' : fg == kOtherColour ? '?' : kHex[fg];
  }
  return s;
}

std::string ScreenShot::PlainText() const {
  int last = rows_;
  while (last > 0 && Trimmed(last).empty()) --last;
  std::string s;
  for (int r = 1; r <= last; ++r) s += Trimmed(r) + (r < last ? "\n" : "");
  return s;
}

int ScreenShot::FindRow(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r)
    if (Row(r).find(text) != std::string::npos) return r;
  return 0;
}

bool ScreenShot::BlankRows(int from, int to) const {
  for (int r = from; r <= to; ++r)
    if (!Trimmed(r).empty()) return false;
  return true;
}

std::string ScreenShot::Dump() const {
  std::ostringstream os;
  std::string rule = "   +" + std::string(static_cast<std::size_t>(cols_), '-') + "+\n";
  os << rule;
  for (int r = 1; r <= rows_; ++r) {
    std::string num = std::to_string(r);
    os << std::string(3 - std::min<std::size_t>(3, num.size()), ' ') << num << "|" << Row(r)
       << "|\n";
  }
  os << rule << "   cursor at row " << cursor_row_ << ", column " << cursor_col_ << "; ";
  if (!ended_) {
    os << "the program is still running\n";
  } else if (exit_signal_ != 0) {
    os << "the program was ended by signal " << exit_signal_ << "\n";
  } else {
    os << "the program ended with status " << exit_status_ << "\n";
  }
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ScreenShot& shot) {
  return os << "\n" << shot.Dump();
}

// --------------------------------------------------------------- TmuxSession

TmuxSession::TmuxSession(const Program& program) : rows_(program.rows), cols_(program.cols) {
  if (program.argv.empty()) throw HarnessError("TmuxSession: no program to run");
  // A program that is not there (a build not staged, a helper not built)
  // fails the test at once, not after waiting out a screen that never comes.
  const std::string& first = program.argv[0];
  if (first.find('/') != std::string::npos && ::access(first.c_str(), X_OK) != 0)
    throw HarnessError("TmuxSession: " + first +
                       " cannot be run (not staged? run the test stage_install first)");
  // The socket's path must stay short (about 100 bytes), so not under TMPDIR.
  dir_ = MakeTempDir("/tmp");
  socket_ = (dir_ / "tmux.sock").string();
  StartWatchdog(dir_, socket_);
  {
    // The pane stays after its program ends, showing the program's last screen
    // and nothing of tmux's own; no status line takes a row.
    std::ofstream conf(dir_ / "tmux.conf");
    conf << "set -g status off\n"
            "set -g remain-on-exit on\n"
            "set -g remain-on-exit-format ''\n";
  }

  // env sets the directory and the environment, and makes tmux start the
  // program directly from its argv (never through a shell), whatever it is.
  // The runner between env and the program tells the program's end in the
  // pane's title, after its last output (ptytest_runner.cpp).
  std::vector<std::string> command = {"env"};
  if (!program.cwd.empty()) command.push_back("--chdir=" + program.cwd.string());
  for (const char* v : {"TMUX", "TMUX_PANE"}) command.push_back(std::string("--unset=") + v);
  for (const std::string& v : program.unset_env) command.push_back("--unset=" + v);
  command.push_back("--");
  for (const auto& [k, v] : program.set_env) command.push_back(k + "=" + v);
  command.push_back(PTYTEST_RUNNER);
  command.insert(command.end(), program.argv.begin(), program.argv.end());
  std::vector<std::string> args = {
      "new-session",         "-d", "-s", "pty", "-x", std::to_string(cols_), "-y",
      std::to_string(rows_), "--"};
  for (const std::string& a : command) args.push_back(TmuxLiteral(a));
  try {
    Tmux(args);
  } catch (...) {
    Tmux({"kill-server"}, false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

TmuxSession::~TmuxSession() {
  Tmux({"kill-server"}, false);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool TmuxSession::Available() {
  return RunTool({"tmux", "-V"}).status == 0;
}

std::string TmuxSession::Tmux(std::vector<std::string> args, bool check) const {
  std::vector<std::string> full = {"tmux", "-S", socket_, "-f", (dir_ / "tmux.conf").string()};
  full.insert(full.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  ToolResult r = RunTool(full);
  if (check && r.status != 0) {
    std::string line;
    for (const std::string& a : full) line += a + " ";
    throw HarnessError("tmux failed (status " + std::to_string(r.status) + "): " + line + "\n" +
                       r.output);
  }
  return r.output;
}

void TmuxSession::Type(std::string_view text) {
  if (!text.empty()) Tmux({"send-keys", "-t", "pty", "-l", "--", TmuxLiteral(std::string(text))});
}

void TmuxSession::Press(std::string_view key) {
  Tmux({"send-keys", "-t", "pty", "--", TmuxLiteral(std::string(key))});
}

void TmuxSession::Press(std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) Press(k);
}

ScreenShot TmuxSession::Screen() const {
  // One tmux command list, so that the state line and the cells are read
  // together, with no output of the program processed in between.
  std::string out = Tmux({"display-message", "-p", "-t", "pty",
                          "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{cursor_x}:"
                          "#{cursor_y}:#{pane_width}:#{pane_height}:#{pane_title}",
                          ";", "capture-pane", "-p", "-e", "-N", "-t", "pty"});
  std::size_t eol = out.find('\n');
  // dead:status:signal:x:y:width:height:title; status and signal are empty
  // while the pane lives.
  std::vector<int> v;
  std::istringstream state(out.substr(0, eol));
  std::string field;
  while (v.size() < 7 && std::getline(state, field, ':')) v.push_back(std::atoi(field.c_str()));
  std::string title;
  std::getline(state, title);
  if (eol == std::string::npos || v.size() != 7 || v[5] < 1 || v[6] < 1)
    throw HarnessError("tmux gave an unexpected pane state: " + out.substr(0, eol));
  ScreenShot shot = ScreenShot::Parse(std::string_view(out).substr(eol + 1), v[6], v[5]);
  shot.cursor_col_ = v[3] + 1;
  shot.cursor_row_ = v[4] + 1;
  // The runner's word is the one to trust: tmux may mark a pane dead before it
  // has read all of its output, and before it knows the exit status.
  constexpr std::string_view kEnded = "ptytest:ended:";
  if (title.rfind(kEnded, 0) == 0) {
    shot.ended_ = true;
    std::istringstream end(title.substr(kEnded.size()));
    char colon = 0;
    end >> shot.exit_status_ >> colon >> shot.exit_signal_;
  } else if (v[0] == 1) {
    shot.ended_ = true;  // the runner itself is gone: tmux's account, as far as it goes
    shot.exit_status_ = v[1];
    shot.exit_signal_ = v[2];
  }
  return shot;
}

void TmuxSession::Resize(int columns, int lines) {
  Tmux({"resize-window", "-t", "pty", "-x", std::to_string(columns), "-y", std::to_string(lines)});
  rows_ = lines;
  cols_ = columns;
  // tmux resizes its screen at once but may give the pane's terminal its new
  // size (and the program its SIGWINCH) much later, which no terminal window
  // does: the resize counts as done once the program can see it.
  std::string tty = Tmux({"display-message", "-p", "-t", "pty", "#{pane_tty}"});
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) tty.pop_back();
  auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  for (;;) {
    int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct winsize ws {};
    bool seen =
        fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row == lines && ws.ws_col == columns;
    if (fd >= 0) ::close(fd);
    if (seen || fd < 0) return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw HarnessError("the pane's terminal never took the size " + std::to_string(columns) +
                         "x" + std::to_string(lines));
    Tmux({"refresh-client", "-S"}, false);  // a client's word wakes the server's loop
    std::this_thread::sleep_for(15ms);
  }
}

void TmuxSession::ResetTerminal() {
  Tmux({"send-keys", "-R", "-t", "pty"});
}

std::string TmuxSession::Format(std::string_view format) const {
  std::string out = Tmux({"display-message", "-p", "-t", "pty", std::string(format)});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string TmuxSession::Transcript() const {
  std::string out = Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "pty"});
  std::istringstream in(out);
  std::string text, line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  while (text.size() >= 2 && text.substr(text.size() - 2) == "\n\n") text.pop_back();
  return text;
}

ScreenShot TmuxSession::WaitFor(const std::function<bool(const ScreenShot&)>& condition,
                                std::string_view what, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<ScreenShot> held;  // the last reading on which the condition held
  for (;;) {
    ScreenShot shot = Screen();
    if (condition(shot)) {
      if (held && *held == shot) return shot;
      held = shot;
    } else {
      held.reset();
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw HarnessError("waited " + std::to_string(timeout.count()) + " ms for " +
                         std::string(what) + ", in vain; the screen then:\n" + shot.Dump());
    std::this_thread::sleep_for(15ms);
  }
}

ScreenShot TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor([&](const ScreenShot& s) { return s.Contains(text); },
                 "the text \"" + std::string(text) + "\"", timeout);
}

ScreenShot TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  return WaitFor([](const ScreenShot& s) { return s.Ended(); }, "the program to end", timeout);
}

bool TmuxSession::BellRang() const {
  std::string out = Tmux({"display-message", "-p", "-t", "pty", "#{window_bell_flag}"});
  return out.rfind("1", 0) == 0;
}

}  // namespace ptytest
