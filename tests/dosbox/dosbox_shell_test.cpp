// DOS programs run by the installed dosshell in DOSBox: what reaches our
// output, the exit status, the files, the settings, and what happens when
// DOSBox is missing, there is no display, or a program does not end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dosbox_support.h"
#include "tmux_session.h"

namespace {

using namespace dosboxtest;
using namespace std::chrono_literals;
using ptytest::ScratchDir;

const std::string kDosshell = Installed("dosshell");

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
    EXPECT_EQ(ProcessesMentioning(Temp().string()), std::vector<int>{});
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

const std::string kNoDisplay = "No display for the DOSBox window of DOS program DOOMEXE.EXE\n";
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
  EXPECT_EQ(got.status, 1);
  std::ifstream record(root_ / "record");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), c.record);
  EXPECT_EQ(TakeSnapshot(Cwd()), before);
  ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Cases, DosWindowCase, ::testing::ValuesIn(kWindowCases),
                         [](const auto& p) { return std::string(p.param.label); });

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

// Commands of one session (as voskar makes for its run) share one DOSBox: the
// second finds the first one's, a program that does not end is stopped with
// it, the next command starts a new one, and the end of the session ends it.
TEST_F(DosRun, CommandsOfASessionShareOneDosBox) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  const fs::path session = Temp() / "session";
  fs::create_directory(session);
  fs::permissions(session, fs::perms::owner_all);
  { std::ofstream(session / "owner") << ::getpid(); }
  auto in_session = [&](const std::string& line, const char* timeout = "120") {
    return Run(line,
               {{{"DOSSHELL_SESSION", session.string()}, {"VOSKAR_DOS_TIMEOUT", timeout}}, {}});
  };
  auto dosbox = [&] {
    std::ifstream in(session / "dosbox" / "dosbox.pid");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Outcome first = in_session("probe out=one");
  EXPECT_EQ(first.output, "one\n");
  EXPECT_EQ(first.status, 0);
  const std::string started = dosbox();
  ASSERT_FALSE(started.empty());
  Outcome second = in_session("probe out=two exit=7");
  EXPECT_EQ(second.output, "two\n");
  EXPECT_EQ(second.status, 7);
  EXPECT_EQ(dosbox(), started) << "a second DOSBox";
  EXPECT_LT(second.took, first.took);

  Outcome stuck = in_session("probe out=busy spin", "2");
  EXPECT_EQ(stuck.output,
            "busy\nDOS program PROBE.EXE was stopped after 2 seconds (VOSKAR_DOS_TIMEOUT)\n");
  EXPECT_EQ(stuck.status, 1);
  Outcome after = in_session("probe out=again");
  EXPECT_EQ(after.output, "again\n");
  EXPECT_NE(dosbox(), started);

  std::ofstream(session / "end").close();
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(session / "dosbox") && std::chrono::steady_clock::now() < give_up) {
  }
  EXPECT_FALSE(fs::exists(session / "dosbox"));
  EXPECT_EQ(ProcessesMentioning(session.string()), std::vector<int>{});
  fs::remove_all(session);
  ExpectNothingLeftBehind();
}

TEST_F(DosRun, ProgramThatDoesNotEndIsStopped) {
  SKIP_WITHOUT_DOS();
  Place(Cwd(), {Probe("PROBE.EXE")});
  const std::string kStopped =
      "DOS program PROBE.EXE was stopped after 2 seconds (VOSKAR_DOS_TIMEOUT)\n";
  struct {
    const char* label;
    const char* line;
    std::string output;
  } cases[] = {
      {"waits for a key", "probe out=waiting key", "waiting\n" + kStopped},
      {"runs for ever", "probe out=busy spin", "busy\n" + kStopped},
  };
  Snapshot before = TakeSnapshot(Cwd());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome got = Run(c.line, {{{"VOSKAR_DOS_TIMEOUT", "2"}}, {}});
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.status, 1);
    EXPECT_GE(got.took, 2s);
    EXPECT_LT(got.took, 15s);
    EXPECT_EQ(TakeSnapshot(Cwd()), before);
    ExpectNothingLeftBehind();
  }
}

}  // namespace
