// DOS programs run by the installed dosshell in DOSBox: what reaches our
// output, the exit status, the files, the settings, and what happens when
// DOSBox is missing, there is no display, or a program does not end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos_session.h"
#include "dosbox_support.h"
#include "tmux_session.h"

namespace {

using namespace dosboxtest;
using namespace std::chrono_literals;
using ptytest::ScratchDir;

const std::string kDosshell = Installed("dosshell");
// The status of a dosshell that ended by SIGTERM: a program it ran did not
// end by itself.
const int kEndedBySigterm = 128 + SIGTERM;

// A file to place, with its content or the name of the DOS program it holds.
struct File {
  std::string name;
  std::string content;
  std::string program = {};  // dos/<program>.c
};

File Probe(std::string name) {
  return {std::move(name), "", "probe"};
}

void Place(const fs::path& dir, const std::vector<File>& files) {
  fs::create_directories(dir);
  for (const File& f : files) {
    std::ofstream out(dir / f.name, std::ios::binary);
    out << (f.program.empty() ? f.content : DosProgram(f.program));
  }
}

template <typename Case>
requires requires(const Case& c) {
  c.label;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// The current directory, a directory on PATH and a temporary directory of its
// own for dosshell (TMPDIR), which must be empty again after every run.
class DosRun : public ::testing::Test {
 protected:
  fs::path Cwd() const { return root_ / "doom"; }
  fs::path Tools() const { return root_ / "tools"; }
  fs::path Temp() const { return root_ / "tmp"; }
  void SetUp() override {
    fs::create_directories(Cwd());
    fs::create_directories(Tools());
    fs::create_directories(Temp());
  }

  Outcome Run(const std::string& line, Env env = {}) {
    bool path_given = false;
    for (const auto& [name, value] : env.set) path_given |= name == "PATH";
    if (!path_given) env.set.emplace_back("PATH", Tools().string() + ":" + PathWithInstalled());
    env.set.emplace_back("TMPDIR", Temp().string());
    env.unset.insert(env.unset.end(), {"VOSKAR_DOSBOX", "VOSKAR_DOS_TIMEOUT", "VOSKAR_DOS_WINDOW"});
    return RunCaptured(Cwd(), {kDosshell, "/C", line}, env);
  }

  void ExpectNothingLeftBehind() {
    EXPECT_EQ(Tree(Temp()), std::vector<std::string>{});
    EXPECT_EQ(ProcessesLeft(Temp().string()), std::vector<int>{});
  }

  // The processes that mention the text, once those made to end have had a
  // moment to be gone (on a busy machine an ended process takes a while).
  static std::vector<int> ProcessesLeft(const std::string& mention) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<int> left = ProcessesMentioning(mention);
    while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = ProcessesMentioning(mention);
    }
    return left;
  }

  ScratchDir root_;
};

// ---------------------------------------------------------------------------
// What a program shows and does

struct RunCase {
  const char* label;
  std::vector<File> files;  // in the current directory
  std::vector<File> tools;  // in a directory on PATH
  const char* line;
  std::string output;
  int status;
  Snapshot after;  // of the current directory
};

const RunCase kRunCases[] = {
    {"output_lines_end_in_line_feeds",
     {Probe("PROBE.EXE")},
     {},
     "probe out=one out=two_words",
     "one\ntwo words\n",
     0,
     {}},
    {"standard_error_shown_from_the_dos_screen",
     {Probe("PROBE.EXE")},
     {},
     "probe err=oops",
     "oops\n",
     0,
     {}},
    {"screen_text_follows_standard_output",
     {Probe("PROBE.EXE")},
     {},
     "probe err=second out=first",
     "first\nsecond\n",
     0,
     {}},
    {"code_page_437_shown_as_unicode",
     {Probe("PROBE.EXE")},
     {},
     "probe box",
     "\u2554\u2550\u2557\n",
     0,
     {}},
    {"nothing_shown", {Probe("PROBE.EXE")}, {}, "probe", "", 0, {}},
    {"exit_status_passed_on", {Probe("PROBE.EXE")}, {}, "probe exit=7", "", 7, {}},
    {"highest_exit_status_passed_on", {Probe("PROBE.EXE")}, {}, "probe exit=255", "", 255, {}},
    {"arguments_reach_the_program_as_typed",
     {Probe("PROBE.EXE")},
     {},
     "Probe  out=100%\tout=a%%b",
     "100%\na%%b\n",
     0,
     {}},
    {"com_file_runs_too", {Probe("probe.com")}, {}, "PROBE out=com", "com\n", 0, {}},
    {"new_file_appears_in_the_current_directory",
     {Probe("PROBE.EXE"), {"old.txt", "keep"}},
     {},
     "probe make=new.dat",
     "",
     0,
     {{"NEW.DAT", "made\r\n"}, {"old.txt", "keep"}}},
    {"existing_file_rewritten_under_its_own_name",
     {Probe("PROBE.EXE"), {"old.txt", "keep"}},
     {},
     "probe make=OLD.TXT",
     "",
     0,
     {{"old.txt", "made\r\n"}}},
    {"program_from_path_works_in_the_current_directory",
     {{"old.txt", "keep"}},
     {Probe("TOOL.EXE")},
     "tool make=x.dat out=hi",
     "hi\n",
     0,
     {{"X.DAT", "made\r\n"}, {"old.txt", "keep"}}},
};

class DosRunCase : public DosRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DosRunCase, ShowsAndDoesWhatTheProgramDid) {
  SKIP_WITHOUT_DOS();
  const RunCase& c = GetParam();
  Place(Cwd(), c.files);
  Place(Tools(), c.tools);
  Snapshot tools_before = TakeSnapshot(Tools());
  Snapshot placed = TakeSnapshot(Cwd()), expected = c.after;
  for (const File& f : c.files)
    if (!f.program.empty()) expected[f.name] = placed[f.name];  // the program stays

  Outcome got = Run(c.line);
  EXPECT_EQ(got.output, c.output);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(TakeSnapshot(Cwd()), expected);
  EXPECT_EQ(TakeSnapshot(Tools()), tools_before);
  ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Cases, DosRunCase, ::testing::ValuesIn(kRunCases),
                         [](const auto& p) { return std::string(p.param.label); });

// A TMPDIR too long for the drives of DOSBox's configuration: the private
// files go to a shorter place, and the program runs.
TEST_F(DosRun, TemporaryDirectoryTooLongForDosBox) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  fs::path deep = Temp();
  while (deep.string().size() < 230) deep /= "a-long-directory-name";
  fs::create_directories(deep);
  Outcome got = RunCaptured(Cwd(), {kDosshell, "/C", "probe out=ran exit=3"},
                            {{{"PATH", PathWithInstalled()}, {"TMPDIR", deep.string()}},
                             {"VOSKAR_DOSBOX", "VOSKAR_DOS_TIMEOUT", "VOSKAR_DOS_WINDOW"}});
  EXPECT_EQ(got.output, "ran\n");
  EXPECT_EQ(got.status, 3);
  EXPECT_TRUE(fs::is_empty(deep));
}

// ---------------------------------------------------------------------------
// Which DOSBox

// The user's own DOSBox configuration, and one in the DOOM directory, would
// each leave a file behind and print a word; neither is read, and the home
// directory gets nothing new.
TEST_F(DosRun, ReadsNoConfigurationOfTheUsers) {
  SKIP_WITHOUT_DOS();
  const std::string config = "[autoexec]\nmount c .\necho user>C:\\USER.TXT\n[cpu]\ncycles=1\n";
  fs::path home = root_ / "home";
  Place(home / ".dosbox", {{"dosbox-0.74.conf", config}, {"dosbox.conf", config}});
  Place(Cwd(), {Probe("PROBE.EXE"), {"dosbox.conf", config}});
  Snapshot before = TakeSnapshot(Cwd());
  std::vector<std::string> home_before = Tree(home);

  Outcome got = Run("probe out=ok", {{{"HOME", home.string()}}, {}});
  EXPECT_EQ(got.output, "ok\n");
  EXPECT_EQ(TakeSnapshot(Cwd()), before);
  EXPECT_EQ(Tree(home), home_before);
  ExpectNothingLeftBehind();
}

TEST_F(DosRun, SettingNamesTheDosBoxProgram) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  fs::path own = root_ / "own";
  fs::create_directories(own);
  fs::create_symlink(OnPath("dosbox"), own / "my-dosbox");
  // PATH has neither "dosbox" nor the system's directories.
  const std::string path = Tools().string() + ":" + VOSKAR_STAGE_BIN;
  struct {
    const char* label;
    std::string setting, path;
  } cases[] = {
      {"a path", (own / "my-dosbox").string(), path},
      {"a name on PATH", "my-dosbox", own.string() + ":" + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome got = Run("probe out=hi", {{{"VOSKAR_DOSBOX", c.setting}, {"PATH", c.path}}, {}});
    EXPECT_EQ(got.output, "hi\n");
    EXPECT_EQ(got.status, 0);
  }
}

// Without DOSBox the command fails as a command does: one line, status 1,
// nothing changed, and a batch file goes on with its next line.
TEST_F(DosRun, SaysWhatToInstallWithoutDosBox) {
  const std::string mz("MZ\x90\0\x03\0", 6);
  Place(Cwd(), {{"DEHACKED.EXE", mz}, {"KQ.BAT", "@Dehacked -save KQ-11.DEH\r\n@echo next\r\n"}});
  Place(root_ / "own", {{"not-a-program", "text"}});
  const std::string kMessage =
      "DOSBox is needed to run DOS program DEHACKED.EXE: install the dosbox package\n";
  auto setting_message = [](const std::string& setting) {
    return "DOSBox is needed to run DOS program DEHACKED.EXE: VOSKAR_DOSBOX names " + setting +
           ", which is no program\n";
  };
  const std::string no_system = Tools().string() + ":" + VOSKAR_STAGE_BIN;
  struct {
    const char* label;
    const char* line;
    Env env;
    std::string output;
    int status = 1;
  } cases[] = {
      {"none on PATH", "Dehacked -save KQ-11.DEH", {{{"PATH", no_system}}, {}}, kMessage},
      {"setting names a missing file",
       "Dehacked -save KQ-11.DEH",
       {{{"VOSKAR_DOSBOX", (root_ / "no-such-dosbox").string()}}, {}},
       setting_message((root_ / "no-such-dosbox").string())},
      {"setting names a file that is no program",
       "Dehacked -save KQ-11.DEH",
       {{{"VOSKAR_DOSBOX", (root_ / "own" / "not-a-program").string()}}, {}},
       setting_message((root_ / "own" / "not-a-program").string())},
      {"setting names a program not on PATH",
       "Dehacked -save KQ-11.DEH",
       {{{"VOSKAR_DOSBOX", "no-such-dosbox"}}, {}},
       setting_message("no-such-dosbox")},
      {"batch file goes on", "kq", {{{"PATH", no_system}}, {}}, kMessage + "next\n", 0},
  };
  Snapshot before = TakeSnapshot(Cwd());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome got = Run(c.line, c.env);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(TakeSnapshot(Cwd()), before);
  }
  ExpectNothingLeftBehind();
}

// ---------------------------------------------------------------------------
// A window or none

// A DOSBox that only notes how it was started: its first argument, the name
// of the configuration file it was given, and SDL's video driver.
const char* kRecordingDosBox =
    "#!/bin/sh\n"
    "echo \"$1 ${2##*/} video=$SDL_VIDEODRIVER\" >> \"$RECORD\"\n";

struct WindowCase {
  const char* label;
  const char* line;
  Env env;
  std::string output;
  std::string record;  // empty: DOSBox not started
};

const std::string kNoDisplay =
    "No display for the DOSBox window of DOS program DOOMEXE.EXE\n"
    "(VOSKAR_DOS_WINDOW=never runs DOS programs without a window)\n";
// The recording DOSBox ends without running the program.
const std::string kNotRun = "DOSBox was closed before DOS program DOOMEXE.EXE ended\n";

const WindowCase kWindowCases[] = {
    {"batch_program_without_display", "doom", {{}, {"DISPLAY", "WAYLAND_DISPLAY"}}, kNoDisplay, ""},
    {"always_a_window_without_display",
     "doomexe -file kq-3.wad",
     {{{"VOSKAR_DOS_WINDOW", "always"}}, {"DISPLAY", "WAYLAND_DISPLAY"}},
     kNoDisplay,
     ""},
    {"batch_program_on_x11",
     "doom",
     {{{"DISPLAY", ":5"}}, {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}},
     kNotRun,
     "-conf dosbox.conf video=x11\n"},
    {"batch_program_on_wayland",
     "doom",
     {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"DISPLAY", "SDL_VIDEODRIVER"}},
     kNotRun,
     "-conf dosbox.conf video=wayland\n"},
    {"users_video_driver_kept",
     "doom",
     {{{"DISPLAY", ":5"}, {"SDL_VIDEODRIVER", "kmsdrm"}}, {}},
     kNotRun,
     "-conf dosbox.conf video=kmsdrm\n"},
    {"never_a_window",
     "doom",
     {{{"DISPLAY", ":5"}, {"VOSKAR_DOS_WINDOW", "never"}, {"SDL_VIDEODRIVER", "x11"}}, {}},
     kNotRun,
     "-conf dosbox.conf video=dummy\n"},
    {"command_line_program_without_window",
     "doomexe -file kq-3.wad",
     {{{"DISPLAY", ":5"}}, {}},
     kNotRun,
     "-conf dosbox.conf video=dummy\n"},
};

class DosWindowCase : public DosRun, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DosWindowCase, ChoosesTheWindow) {
  const WindowCase& c = GetParam();
  Place(Cwd(), {{"DOOMEXE.EXE", std::string("MZ\x90\0\x03\0", 6)},
                {"DOOM.BAT", "@ECHO OFF\r\nDOOMEXE -file kq-3.wad kq-2.wad kq-1.wad\r\n"}});
  Place(root_ / "own", {{"dosbox", kRecordingDosBox}});
  fs::permissions(root_ / "own" / "dosbox", fs::perms::owner_all);
  Env env = c.env;
  env.set.emplace_back("VOSKAR_DOSBOX", (root_ / "own" / "dosbox").string());
  env.set.emplace_back("RECORD", (root_ / "record").string());
  Snapshot before = TakeSnapshot(Cwd());

  Outcome got = Run(c.line, env);
  EXPECT_EQ(got.output, c.output);
  // DOSBox, once started, ended before the program did.
  EXPECT_EQ(got.status, c.record.empty() ? 1 : kEndedBySigterm);
  std::ifstream record(root_ / "record");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), c.record);
  EXPECT_EQ(TakeSnapshot(Cwd()), before);
  ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Cases, DosWindowCase, ::testing::ValuesIn(kWindowCases),
                         [](const auto& p) { return std::string(p.param.label); });

// Without a display the batch file is refused before its first line, so that
// nobody presses a key at its PAUSE for a window that cannot open; with
// VOSKAR_DOS_WINDOW=never, which the message names, it runs whole. A batch
// file that hands over to another one before its program is not refused, nor
// one whose program cannot run for want of DOSBox, which is said as it runs.
TEST_F(DosRun, NoDisplayIsToldBeforeTheBatchFileRuns) {
  const std::string doom_bat =
      "@ECHO OFF\r\necho To un-install Voskar TC, type Voskar at the DOS prompt\r\npause\r\n"
      "DOOMEXE -file kq-3.wad kq-2.wad kq-1.wad\r\n";
  Place(Cwd(), {{"DOOMEXE.EXE", std::string("MZ\x90\0\x03\0", 6)},
                {"DOOM.BAT", doom_bat},
                {"FIRST.BAT", "@echo first\r\n@second\r\nDOOMEXE\r\n"},
                {"SECOND.BAT", "@echo second\r\n"}});
  Place(root_ / "own", {{"dosbox", kRecordingDosBox}});
  fs::permissions(root_ / "own" / "dosbox", fs::perms::owner_all);
  const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY"};
  struct {
    const char* label;
    const char* line;
    std::vector<std::pair<std::string, std::string>> set;
    std::string output;
    int status;
    std::string record;
  } cases[] = {
      {"refused before the pause", "doom", {}, kNoDisplay, 1, ""},
      {"run whole without a window",
       "doom",
       {{"VOSKAR_DOS_WINDOW", "never"}},
       "To un-install Voskar TC, type Voskar at the DOS prompt\nPress any key to continue . . .\n" +
           kNotRun,
       143,  // DOSBox closed before the program ended: dosshell ends by SIGTERM
       "-conf dosbox.conf video=dummy\n"},
      {"handed over before the program", "first", {}, "first\nsecond\n", 0, ""},
      {"without DOSBox every line runs, as ever",
       "doom",
       {{"VOSKAR_DOSBOX", "no-such-dosbox"}},
       "To un-install Voskar TC, type Voskar at the DOS prompt\nPress any key to continue . . .\n"
       "DOSBox is needed to run DOS program DOOMEXE.EXE: VOSKAR_DOSBOX names no-such-dosbox, "
       "which is no program\n",
       1,
       ""},
  };
  Snapshot before = TakeSnapshot(Cwd());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(root_ / "record");
    Env env{c.set, no_display};
    bool dosbox_named = std::any_of(c.set.begin(), c.set.end(),
                                    [](const auto& s) { return s.first == "VOSKAR_DOSBOX"; });
    if (!dosbox_named) env.set.emplace_back("VOSKAR_DOSBOX", (root_ / "own" / "dosbox").string());
    env.set.emplace_back("RECORD", (root_ / "record").string());
    Outcome got = Run(c.line, env);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.status, c.status);
    std::ifstream record(root_ / "record");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), c.record);
    EXPECT_EQ(TakeSnapshot(Cwd()), before);
  }
  ExpectNothingLeftBehind();
}

// A display that cannot be reached: DOSBox gives up at once and says why,
// rather than drawing its window where nobody sees it.
TEST_F(DosRun, UnreachableDisplayEndsTheRun) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  Outcome got = Run("probe spin", {{{"DISPLAY", ":97"}, {"VOSKAR_DOS_WINDOW", "always"}},
                                   {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}});
  EXPECT_TRUE(got.output.starts_with("DOSBox could not run DOS program PROBE.EXE: ")) << got.output;
  EXPECT_EQ(got.status, 1);
  EXPECT_LT(got.took, 30s);
  ExpectNothingLeftBehind();
}

// ---------------------------------------------------------------------------
// A program that does not end

// A session as voskar opens one for its run, in this process, whose
// temporary directory is the test's own.
class Session {
 public:
  explicit Session(const fs::path& temp) {
    const char* old = std::getenv("TMPDIR");
    ::setenv("TMPDIR", temp.c_str(), 1);
    dos::OpenSession();
    if (old) ::setenv("TMPDIR", old, 1);
    const char* named = std::getenv("DOSSHELL_SESSION");
    path_ = named ? named : "";
  }
  ~Session() { Close(); }
  void Close() {
    dos::CloseSession();
    ::unsetenv("DOSSHELL_SESSION");
  }
  const std::string& Path() const { return path_; }
  Env With(Env env = {}) const {
    env.set.emplace_back("DOSSHELL_SESSION", path_);
    return env;
  }

 private:
  std::string path_;
};

// The processes of DOSBox in a directory: their command line names its
// configuration there.
std::vector<int> DosBoxesIn(const std::string& dir) {
  return ProcessesMentioning(dir + "/");
}

// A process's state letter from /proc/PID/stat ("T": stopped).
char StateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat(std::istreambuf_iterator<char>(in), {});
  std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// What a file holds; "" when it cannot be read.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a directory, sorted; none while it cannot be read.
std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec))
    names.push_back(e->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Polls until `holds` is true, with the harness's limit for a screen that
// never comes.
template <typename Condition>
bool Eventually(Condition holds) {
  for (auto give_up = std::chrono::steady_clock::now() + ptytest::kDefaultTimeout; !holds();) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Commands of one session (as voskar makes for its run) share one DOSBox,
// which is stopped between them; every exit status comes through; a
// program that does not end is stopped with its DOSBox, the next command
// starts a new one, and the end of the session ends it.
TEST_F(DosRun, CommandsOfASessionShareOneDosBoxAtRest) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  Session session(Temp());
  ASSERT_FALSE(session.Path().empty());
  auto in_session = [&](const std::string& line, const char* timeout = "120") {
    return Run(line, session.With({{{"VOSKAR_DOS_TIMEOUT", timeout}}, {}}));
  };
  Outcome first = in_session("probe out=one");
  EXPECT_EQ(first.output, "one\n");
  EXPECT_EQ(first.status, 0);
  const std::vector<int> started = DosBoxesIn(session.Path());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(Eventually([&] { return StateOf(started[0]) == 'T'; }))
      << "DOSBox not at rest between commands: " << StateOf(started[0]);
  for (int status : {7, 9, 10, 99, 100, 199, 200, 249, 250, 251, 255}) {
    SCOPED_TRACE(status);
    Outcome next = in_session("probe out=two exit=" + std::to_string(status));
    EXPECT_EQ(next.output, "two\n");
    EXPECT_EQ(next.status, status);
    EXPECT_EQ(DosBoxesIn(session.Path()), started) << "another DOSBox";
    EXPECT_TRUE(Eventually([&] { return StateOf(started[0]) == 'T'; })) << StateOf(started[0]);
  }

  Outcome stuck = in_session("probe out=busy spin", "2");
  EXPECT_EQ(stuck.output,
            "busy\nDOS program PROBE.EXE was stopped after 2 seconds (VOSKAR_DOS_TIMEOUT)\n");
  EXPECT_EQ(stuck.status, kEndedBySigterm);
  EXPECT_EQ(DosBoxesIn(session.Path()), std::vector<int>{});
  Outcome after = in_session("probe out=again");
  EXPECT_EQ(after.output, "again\n");
  EXPECT_EQ(after.status, 0);
  std::vector<int> again = DosBoxesIn(session.Path());
  EXPECT_EQ(again.size(), 1u);
  EXPECT_NE(again, started);

  session.Close();
  EXPECT_EQ(DosBoxesIn(session.Path()), std::vector<int>{});
  EXPECT_FALSE(fs::exists(session.Path()));
  ExpectNothingLeftBehind();
}

// A program that does not end is stopped at the time limit, whether it waits
// for a key or runs, on a DOSBox of its own and in a session; dosshell then
// ends by SIGTERM, so that its caller knows the program did not end.
TEST_F(DosRun, ProgramThatDoesNotEndIsStopped) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  const std::string kStopped =
      "DOS program PROBE.EXE was stopped after 2 seconds (VOSKAR_DOS_TIMEOUT)\n";
  struct {
    const char* label;
    const char* line;
    std::string output;
    bool in_session;
  } cases[] = {
      {"waits for a key", "probe out=waiting key", "waiting\n" + kStopped, false},
      {"runs for ever", "probe out=busy spin", "busy\n" + kStopped, false},
      {"runs for ever in a session", "probe out=busy spin", "busy\n" + kStopped, true},
  };
  Snapshot before = TakeSnapshot(Cwd());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<Session> session;
    if (c.in_session) session.emplace(Temp());
    Env env{{{"VOSKAR_DOS_TIMEOUT", "2"}}, {}};
    Outcome got = Run(c.line, session ? session->With(env) : env);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.status, kEndedBySigterm);
    EXPECT_GE(got.took, 2s);
    EXPECT_LT(got.took, 15s);
    EXPECT_EQ(TakeSnapshot(Cwd()), before);
    session.reset();
    ExpectNothingLeftBehind();
  }
}

// dosshell started in the background with its output in a file; the
// process id.
pid_t StartShell(const fs::path& cwd, const std::string& line, const Env& env,
                 const fs::path& output) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& name : env.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : env.set) ::setenv(name.c_str(), value.c_str(), 1);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::signal(SIGINT, SIG_DFL);
    ::execl(kDosshell.c_str(), kDosshell.c_str(), "/C", line.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// The current directory renamed and a link to another directory put at its
// name while a DOS program runs: the program goes on in the directory it
// started in, and nothing is made in the other, on a DOSBox of its own and in
// a session.
TEST_F(DosRun, DirectorySwappedForALinkWhileAProgramRunsChangesNothingElsewhere) {
  SKIP_WITHOUT_DOS();
  const fs::path moved = root_ / "moved", other = root_ / "other";
  for (bool in_session : {false, true}) {
    SCOPED_TRACE(in_session ? "in a session" : "on a DOSBox of its own");
    fs::remove(Cwd());
    fs::remove_all(moved);
    fs::remove_all(other);
    Place(Cwd(), {Probe("PROBE.EXE")});
    fs::create_directories(other);
    std::optional<Session> session;
    if (in_session) session.emplace(Temp());
    Env env{{{"PATH", Tools().string() + ":" + PathWithInstalled()}, {"TMPDIR", Temp().string()}},
            {"VOSKAR_DOSBOX", "VOSKAR_DOS_TIMEOUT", "VOSKAR_DOS_WINDOW"}};
    if (session) env = session->With(env);
    pid_t shell = StartShell(Cwd(), "probe make=STARTED.TXT wait=GO.TXT make=MADE.TXT", env,
                             root_ / "output");
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(Cwd() / "STARTED.TXT") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(Cwd() / "STARTED.TXT"));
    fs::rename(Cwd(), moved);
    fs::create_directory_symlink(other, Cwd());
    for (const fs::path& dir : {moved, other}) std::ofstream(dir / "GO.TXT") << "go";
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << " "
        << std::string(std::istreambuf_iterator<char>(std::ifstream(root_ / "output").rdbuf()),
                       std::istreambuf_iterator<char>());
    EXPECT_TRUE(fs::exists(moved / "MADE.TXT"));
    EXPECT_FALSE(fs::exists(other / "MADE.TXT"));
    session.reset();
  }
  fs::remove(Cwd());
}

// Ctrl-C (SIGINT to dosshell, as the terminal or voskar sends it) while a
// DOS program runs stops the program and its DOSBox, a wrapper's included,
// at once, and dosshell ends by SIGINT; in a session the next command gets
// a fresh DOSBox. A hang-up ends DOSBox as well, and dosshell by SIGTERM. With a wrapper script
// that starts DOSBox without exec, the time limit ends the real DOSBox too.
TEST_F(DosRun, CtrlCAndTheTimeLimitEndDosBoxWhole) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  fs::path own = root_ / "own";
  Place(own, {{"dosbox", "#!/bin/sh\n'" + OnPath("dosbox") + "' \"$@\"\necho after\n"}});
  fs::permissions(own / "dosbox", fs::perms::owner_all);
  struct {
    const char* label;
    bool in_session, wrapper;
    int sent;  // to dosshell; 0: the time limit comes
    int ends_by;
  } cases[] = {
      {"Ctrl-C, DOSBox of its own", false, false, SIGINT, SIGINT},
      {"Ctrl-C, in a session", true, false, SIGINT, SIGINT},
      {"Ctrl-C, wrapper in a session", true, true, SIGINT, SIGINT},
      {"hang-up, DOSBox of its own", false, false, SIGHUP, SIGTERM},
      {"time limit, wrapper of its own", false, true, 0, SIGTERM},
      {"time limit, wrapper in a session", true, true, 0, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(Cwd() / "RUNNING.TXT");
    std::optional<Session> session;
    if (c.in_session) session.emplace(Temp());
    Env env{{{"PATH", Tools().string() + ":" + PathWithInstalled()},
             {"TMPDIR", Temp().string()},
             {"VOSKAR_DOS_TIMEOUT", c.sent != 0 ? "0" : "2"}},
            {"VOSKAR_DOS_WINDOW"}};
    if (c.wrapper) env.set.emplace_back("VOSKAR_DOSBOX", (own / "dosbox").string());
    if (session) env = session->With(env);
    pid_t shell = StartShell(Cwd(), "probe make=running.txt spin", env, root_ / "output");
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(Cwd() / "RUNNING.TXT"); }));
    if (c.sent != 0) ::kill(shell, c.sent);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.ends_by);
    EXPECT_EQ(ProcessesLeft(Temp().string()), std::vector<int>{});
    if (session) {
      Outcome next = Run("probe out=next", session->With());
      EXPECT_EQ(next.output, "next\n");
      EXPECT_EQ(next.status, 0);
    }
    session.reset();
    ExpectNothingLeftBehind();
  }
}

// A session whose run was killed is removed by the next run of the same
// user, whether a DOS tool ran in it or not; a session of a run still going
// is left alone, and so is any file in a session directory that the programs
// did not make.
TEST_F(DosRun, AbandonedSessionsAreRemovedByTheNextRun) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  // Two runs at once, each with its session, then both killed.
  auto start_run = [&](bool run_a_tool) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    pid_t run = ::fork();
    if (run == 0) {
      ::setenv("TMPDIR", Temp().c_str(), 1);
      dos::OpenSession();
      const char* named = std::getenv("DOSSHELL_SESSION");
      std::string path = named ? named : "";
      if (run_a_tool) Run("probe out=x");
      if (::write(report[1], path.data(), path.size()) < 0) _exit(1);
      ::close(report[1]);
      ::pause();
      _exit(0);
    }
    ::close(report[1]);
    char buf[512];
    ssize_t n = ::read(report[0], buf, sizeof buf);
    ::close(report[0]);
    return std::pair(run, n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "");
  };
  const auto quiet_started = start_run(false), busy_started = start_run(true);
  const pid_t quiet_run = quiet_started.first, busy_run = busy_started.first;
  const std::string quiet = quiet_started.second, busy = busy_started.second;
  EXPECT_EQ(DosBoxesIn(busy).size(), 1u);
  for (pid_t run : {quiet_run, busy_run}) {
    ::kill(run, SIGKILL);
    ::waitpid(run, nullptr, 0);
  }
  ASSERT_TRUE(fs::is_directory(quiet));
  ASSERT_TRUE(fs::is_directory(busy));
  EXPECT_TRUE(Eventually([&] { return DosBoxesIn(busy).empty(); }));
  pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  // The user's files that bear the names of the session's own say nothing
  // of the session's making.
  const fs::path live = Temp() / "dosshell-session.LIVE01",
                 noted = Temp() / "dosshell-session.NOTE01",
                 users = Temp() / "dosshell-session.USER01";
  Place(live, {{"owner", std::to_string(::getpid())}});
  Place(noted, {{"owner", std::to_string(gone)}, {"NOTES.TXT", "mine"}});
  Place(users, {{"owner", std::to_string(gone)},
                {"worker", std::to_string(gone) + " " + std::to_string(gone) + " worker.MINE01\n"},
                {"worker.new", "draft"},
                {"lock", ""}});
  for (const fs::path& dir : {live, noted, users})
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);

  {
    Session next(Temp());
    EXPECT_FALSE(fs::exists(quiet));
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_EQ(Tree(live), std::vector<std::string>{"owner"});
    EXPECT_EQ(Tree(noted), std::vector<std::string>{"NOTES.TXT"});
    EXPECT_EQ(Tree(users), (std::vector<std::string>{"lock", "worker", "worker.new"}));
    EXPECT_EQ(Contents(users / "worker.new"), "draft");
  }
  for (const fs::path& dir : {live, noted, users}) fs::remove_all(dir);
  ExpectNothingLeftBehind();
}

// A directory the user names in DOSSHELL_SESSION is used, and when its owner
// has gone the DOSBox in it ends and the names dosshell made go; the user's
// own files stay.
TEST_F(DosRun, SessionDirectoryOfTheUsersKeepsItsFiles) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  pid_t owner = ::fork();
  if (owner == 0) {
    ::pause();
    _exit(0);
  }
  const fs::path mine = root_ / "mine";
  Place(mine, {{"owner", std::to_string(owner)}, {"NOTES.TXT", "my notes"}});
  fs::permissions(mine, fs::perms::owner_all, fs::perm_options::replace);
  Outcome got = Run("probe out=hello exit=3", {{{"DOSSHELL_SESSION", mine.string()}}, {}});
  EXPECT_EQ(got.output, "hello\n");
  EXPECT_EQ(got.status, 3);
  EXPECT_EQ(DosBoxesIn(mine.string()).size(), 1u);
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(Eventually([&] { return ProcessesMentioning(mine.string()).empty(); }));
  // What dosshell made goes but its lock, which a command may still wait on.
  const std::vector<std::string> kLeft = {"NOTES.TXT", "lock", "owner"};
  EXPECT_TRUE(Eventually([&] { return NamesIn(mine) == kLeft; })) << NamesIn(mine).size();
  EXPECT_EQ(NamesIn(mine), kLeft);
  std::ifstream notes(mine / "NOTES.TXT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "my notes");
  ExpectNothingLeftBehind();
}

// A directory the user names in DOSSHELL_SESSION that holds files of the
// user's own under the names of the session's record is not used as one: the
// program runs in a DOSBox of its own, and every file there stays as it was.
TEST_F(DosRun, SessionDirectoryWithTheUsersRecordIsLeftAlone) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  pid_t owner = ::fork();
  if (owner == 0) {
    ::pause();
    _exit(0);
  }
  const std::string pids = std::to_string(owner) + " " + std::to_string(owner);
  const std::vector<std::vector<File>> kCases = {
      {{"worker", pids + " worker.ABCDEF\n"}},
      {{"worker.new", "my draft"}},
      {{"worker", ""}, {"worker.new", pids + " worker.ABCDEF\n"}},
  };
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path mine = root_ / ("mine" + std::to_string(i));
    std::vector<File> files = kCases[i];
    files.push_back({"owner", std::to_string(owner)});
    Place(mine, files);
    fs::permissions(mine, fs::perms::owner_all, fs::perm_options::replace);
    Outcome got = Run("probe out=hello exit=3", {{{"DOSSHELL_SESSION", mine.string()}}, {}});
    EXPECT_EQ(got.output, "hello\n");
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(DosBoxesIn(mine.string()), std::vector<int>{});
    std::vector<std::string> names;
    for (const File& f : files) {
      names.push_back(f.name);
      EXPECT_EQ(Contents(mine / f.name), f.content) << f.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(NamesIn(mine), names);
  }
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  ExpectNothingLeftBehind();
}

}  // namespace
