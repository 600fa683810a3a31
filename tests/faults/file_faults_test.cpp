// Files that fail the programs: a DOOM.EXE or DOOM.BAT that cannot be written,
// a disk that fills up, a file size limit, positions far past the end of the
// executable, directories and pipes where the programs expect files, and names
// that DOS refuses. Each run ends with the message the program has for it, and
// every file is as it was, unless the program has finished its work.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "faults_support.h"
#include "recording_shell.h"
#include "unwritable_file.h"

namespace {

using namespace std::chrono_literals;
using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
namespace fs = std::filesystem;

const char* const kTitle = "Doom String Table loader by Pelmarsh";
const char* const kNotDoom12[] = {"The DOOM exe is not string compatible with this program's",
                                  "string table, it is probably not DOOM Ver1.2 - this is the",
                                  "version you should be using."};

// Rows 1, 2, ... hold these texts, everything below is blank, and the cursor
// stands at the start of the row after the last.
void ExpectRows(const ScreenShot& s, const std::vector<std::string>& rows) {
  int row = 1;
  for (const std::string& text : rows) EXPECT_EQ(s.Trimmed(row++), text) << s;
  EXPECT_TRUE(s.BlankRows(row, s.Rows())) << s;
  EXPECT_EQ(s.CursorRow(), row) << s;
  EXPECT_EQ(s.CursorCol(), 1) << s;
}

// kelpo's and voskar's exit status after a message of failure or a refusal.
constexpr int kFailed = 1;

// Runs a program on the pane to its end, which exits with the status given.
ScreenShot RunToEnd(const Program& program, int status = 0) {
  TmuxSession t(program);
  ScreenShot s = t.WaitForExit(60s);
  EXPECT_EQ(s.ExitSignal(), 0) << s;
  EXPECT_EQ(s.ExitStatus(), status) << s;
  return s;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class KelpoFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  ScreenShot Kelpo(const std::string& table_name, int status = 0) {
    return RunToEnd(Program({faults::kKelpo, table_name}).In(doom_.Path()), status);
  }
  ScratchDir doom_;
  const std::string exe_ = faults::Doom12Exe();
  const std::string table_ = faults::Table({{100, "abc"}, {2000, "def"}});
};

// ------------------------------------------------ entries that are not files

struct OddEntry {
  const char* label;
  std::function<void(const ScratchDir&)> make;  // besides DOOM.EXE and KQ-18.STR, or instead
  std::vector<std::string> rows;
};
void PrintTo(const OddEntry& c, std::ostream* os) {
  *os << c.label;
}

class KelpoOddEntry : public KelpoFault, public ::testing::WithParamInterface<OddEntry> {};

const OddEntry kOddEntries[] = {
    {"directory_named_DOOM_EXE",
     [](const ScratchDir& d) {
       fs::remove(d / "DOOM.EXE");
       fs::create_directory(d / "DOOM.EXE");
     },
     {"DOOM.EXE not found"}},
    {"directory_named_like_the_table",
     [](const ScratchDir& d) {
       fs::remove(d / "KQ-18.STR");
       fs::create_directory(d / "KQ-18.STR");
     },
     {"String Table file not found"}},
    // A pipe nobody writes to is read as an empty file, at once.
    {"pipe_named_like_the_table",
     [](const ScratchDir& d) {
       fs::remove(d / "KQ-18.STR");
       ::mkfifo((d / "KQ-18.STR").c_str(), 0644);
     },
     {"KQ-18.STR is Not a string table"}},
    {"pipe_named_DOOM_EXE",
     [](const ScratchDir& d) {
       fs::remove(d / "DOOM.EXE");
       ::mkfifo((d / "DOOM.EXE").c_str(), 0644);
     },
     {kNotDoom12[0], kNotDoom12[1], kNotDoom12[2]}},
    // Links would carry the table's bytes to the file they lead to.
    {"symbolic_link_at_DOOM_EXE",
     [](const ScratchDir& d) {
       fs::rename(d / "DOOM.EXE", d / "real.exe");
       fs::create_symlink("real.exe", d / "DOOM.EXE");
     },
     {"DOOM.EXE is a link; nothing was changed"}},
    {"hard_link_at_DOOM_EXE",
     [](const ScratchDir& d) { fs::create_hard_link(d / "DOOM.EXE", d / "second.exe"); },
     {"DOOM.EXE is a link; nothing was changed"}},
};

TEST_P(KelpoOddEntry, EndsWithItsMessageAndChangesNothing) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", table_);
  GetParam().make(doom_);
  std::vector<std::string> before = Names(doom_.Path());
  ExpectRows(Kelpo("kq-18.str", kFailed), GetParam().rows);
  EXPECT_EQ(Names(doom_.Path()), before);
  for (const char* other : {"real.exe", "second.exe"}) {
    if (doom_.Exists(other)) {
      EXPECT_EQ(doom_.Read(other), exe_) << other;
    }
  }
  if (fs::is_regular_file(doom_ / "DOOM.EXE")) {
    EXPECT_EQ(doom_.Read("DOOM.EXE"), exe_);
  } else if (fs::is_directory(doom_ / "DOOM.EXE")) {
    EXPECT_TRUE(fs::is_empty(doom_ / "DOOM.EXE"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpoOddEntry, ::testing::ValuesIn(kOddEntries),
                         faults::LabelOf<OddEntry>);

// Names with a character DOS refuses or two dots: the table is not found,
// and no file is made, unless the host has an entry of that very name, which
// is then the table. Wildcards, control characters, a drive or a directory
// that is not there are never a host name.
TEST_F(KelpoFault, NamesThatDosRefusesAreTablesNotFound) {
  const char* const host_names[] = {"a+b.str", "a;b.str", "a=b.str", "a[1].str", "a|b.str",
                                    "a<b.str", "a>b.str", "a,b.str", "a\"b.str", "a..b"};
  const char* const never[] = {"kq-1?.str", "kq-18.s*", "\x01.str", "a:b.str", "nodir\\kq-18.str"};
  doom_.Write("DOOM.EXE", exe_);
  for (const char* name : host_names) {
    SCOPED_TRACE(name);
    std::vector<std::string> before = Names(doom_.Path());
    ExpectRows(Kelpo(name, kFailed), {"String Table file not found"});
    EXPECT_EQ(Names(doom_.Path()), before);
    EXPECT_EQ(doom_.Read("DOOM.EXE"), exe_);
  }
  for (const char* name : host_names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    dir.Write("DOOM.EXE", exe_);
    dir.Write(name, table_);
    ExpectRows(RunToEnd(Program({faults::kKelpo, name}).In(dir.Path())),
               {kTitle, "Inserting Strings  2"});
    EXPECT_NE(dir.Read("DOOM.EXE"), exe_);
  }
  for (const char* name : never) {
    SCOPED_TRACE(name);
    std::string host = name;
    if (host.find('\\') == std::string::npos) doom_.Write(host, table_);
    std::vector<std::string> before = Names(doom_.Path());
    ExpectRows(Kelpo(name, kFailed), {"String Table file not found"});
    EXPECT_EQ(Names(doom_.Path()), before);
    EXPECT_EQ(doom_.Read("DOOM.EXE"), exe_);
  }
}

// Host paths that are not 8.3 reach the table: long names, blanks, lower
// case, non-ASCII, absolute or relative, in every folder on the way.
TEST_F(KelpoFault, HostPathsReachTheTable) {
  struct Case {
    const char* dir;   // made inside the DOOM directory
    const char* file;  // in it
    bool absolute;
  } const cases[] = {
      {"conversions", "kq-18.str", true},
      {"My Mods", "kq.str", false},
      {".", "voskar-strings.str", false},
      {"Módulos de Voskar", "tabla número 1.str", false},
      {"a.b.c", "Long Table Name.Strings", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    dir.Write("DOOM.EXE", exe_);
    fs::create_directories(dir / c.dir);
    dir.Write(std::string(c.dir) + "/" + c.file, table_);
    std::string arg = std::string(c.dir) + "/" + c.file;
    if (c.absolute) arg = (dir / arg).string();
    ExpectRows(RunToEnd(Program({faults::kKelpo, arg}).In(dir.Path())),
               {kTitle, "Inserting Strings  2"});
    EXPECT_NE(dir.Read("DOOM.EXE"), exe_);
  }
}

// Blanks before the dot, or left at the end of an extension cut to three
// characters, are the padding of the 8.3 form: the name is the file's without
// them.
TEST_F(KelpoFault, BlanksThatPadANamePartNameTheFileWithoutThem) {
  struct {
    const char* argument;
    const char* file;
  } const cases[] = {{"kq-18 .str", "KQ-18.STR"}, {"kq-18.st r", "KQ-18.ST"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ScratchDir dir;
    dir.Write("DOOM.EXE", exe_);
    dir.Write(c.file, table_);
    ExpectRows(RunToEnd(Program({faults::kKelpo, c.argument}).In(dir.Path())),
               {kTitle, "Inserting Strings  2"});
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"DOOM.EXE", c.file}));
  }
}

// ------------------------------------------- writes that cannot all be made

enum class Obstacle { kNone, kUnwritable, kFullDisk, kFileSizeLimit };
struct DiskCase {
  const char* label;
  Obstacle obstacle;
};
void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.label;
}

class KelpoDiskFault : public KelpoFault, public ::testing::WithParamInterface<DiskCase> {};

const DiskCase kDiskCases[] = {
    {"room_enough", Obstacle::kNone},  // the same table where nothing stands in the way
    {"unwritable_DOOM_EXE", Obstacle::kUnwritable},
    {"full_disk", Obstacle::kFullDisk},
    {"file_size_limit", Obstacle::kFileSizeLimit},
};

// A record inside the executable, then one that makes it grow: kelpo makes sure
// there is room for all of them before it writes the first, so a disk that
// cannot take the table gets none of it.
TEST_P(KelpoDiskFault, NothingOfTheTableIsWrittenUnlessAllCanBe) {
  const Obstacle obstacle = GetParam().obstacle;
  const std::string table = faults::Table({{100, "abc"}, {3'000'000, std::string(5000, 'q')}});
  std::string applied = exe_;
  applied.replace(99, 3, "abc");
  applied.resize(2'999'999, '\0');
  applied += std::string(5000, 'q');

  const int status = obstacle == Obstacle::kNone ? 0 : kFailed;
  // An old modification time, which a refused table leaves as it was.
  const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  auto mtime = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
  };
  ScreenShot s;
  std::string after;
  fs::path exe_after;
  if (obstacle == Obstacle::kFullDisk || obstacle == Obstacle::kNone) {
    if (!faults::CanMountTmpfs()) GTEST_SKIP() << "no tmpfs of our own can be mounted here";
    fs::create_directory(doom_ / "files");
    doom_.Write("files/DOOM.EXE", exe_);
    doom_.Write("files/KQ-18.STR", table);
    ::utimensat(AT_FDCWD, (doom_ / "files/DOOM.EXE").c_str(), old_times, 0);
    // The full disk is filled after the files are on it; the other is roomy.
    s = RunToEnd(faults::OnSmallDisk(doom_, "4m", obstacle == Obstacle::kFullDisk,
                                     {faults::kKelpo, "kq-18.str"}),
                 status);
    after = doom_.Read("after/DOOM.EXE");
    exe_after = doom_ / "after/DOOM.EXE";
  } else {
    doom_.Write("DOOM.EXE", exe_);
    doom_.Write("KQ-18.STR", table);
    ::utimensat(AT_FDCWD, (doom_ / "DOOM.EXE").c_str(), old_times, 0);
    if (obstacle == Obstacle::kUnwritable) {
      ptytest::Unwritable lock(doom_ / "DOOM.EXE");
      if (!lock.Ok()) GTEST_SKIP() << "cannot make a file unwritable here";
      s = Kelpo("kq-18.str", status);
    } else {
      // 2000 blocks: about 1 or 2 MB whether the shell counts 512 or 1024 bytes.
      s = RunToEnd(Program({"/bin/sh", "-c", "ulimit -f 2000 && exec \"$0\" \"$@\"", faults::kKelpo,
                            "kq-18.str"})
                       .In(doom_.Path()),
                   status);
    }
    after = doom_.Read("DOOM.EXE");
    exe_after = doom_ / "DOOM.EXE";
  }

  if (obstacle == Obstacle::kNone) {
    ExpectRows(s, {kTitle, "Inserting Strings  2"});
    EXPECT_TRUE(after == applied);
  } else {
    ExpectRows(s, {kTitle, "Inserting Strings", "DOOM.EXE not found"});
    EXPECT_EQ(after.size(), exe_.size());
    EXPECT_TRUE(after == exe_) << "DOOM.EXE has changed";
    EXPECT_EQ(mtime(exe_after), old_times[1].tv_sec) << "DOOM.EXE's modification time has changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KelpoDiskFault, ::testing::ValuesIn(kDiskCases),
                         faults::LabelOf<DiskCase>);

// ------------------------------------------------ positions far past the end

// The bytes of a file at an offset, without reading what lies between.
std::string ReadAt(const fs::path& p, off_t offset, std::size_t count) {
  std::string out(count, '\0');
  int fd = ::open(p.c_str(), O_RDONLY);
  ssize_t n = fd < 0 ? -1 : ::pread(fd, out.data(), count, offset);
  if (fd >= 0) ::close(fd);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// DOOM.EXE grows to the far position, as writing past the end does; the gap
// takes no room on a file system with sparse files.
TEST_F(KelpoFault, APositionFarPastTheEndGrowsTheFileWithoutFillingTheDisk) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", faults::Table({{100, "abc"}, {2'147'483'000, "xyz"}}));
  ExpectRows(Kelpo("kq-18.str"), {kTitle, "Inserting Strings  2"});
  const fs::path doom = doom_ / "DOOM.EXE";
  EXPECT_EQ(fs::file_size(doom), 2'147'483'002u);
  std::string head = exe_;
  head.replace(99, 3, "abc");
  EXPECT_TRUE(ReadAt(doom, 0, exe_.size()) == head);
  EXPECT_EQ(ReadAt(doom, 2'147'482'999, 10), "xyz");
  struct stat st;
  ASSERT_EQ(::stat(doom.c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 16 << 20) << "the gap has taken disk space";
}

// A record whose last byte would lie past 2^31 - 1 makes the table unusable:
// nothing is written.
TEST_F(KelpoFault, ARecordEndingPast32BitPositionsWritesNothing) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", faults::Table({{100, "abc"}, {2'147'483'647, "xy"}}));
  ExpectRows(Kelpo("kq-18.str", kFailed), {kTitle, "Inserting Strings", "DOOM.EXE not found"});
  EXPECT_TRUE(doom_.Read("DOOM.EXE") == exe_);
}

// ------------------------------------------------------------ runs at once

// A kelpo at work holds DOOM.EXE: another one waits a moment, then gives up
// with a message and changes nothing.
TEST_F(KelpoFault, ADoomExeInUseIsLeftAlone) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", table_);
  int fd = ::open((doom_ / "DOOM.EXE").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ExpectRows(Kelpo("kq-18.str", kFailed),
             {"DOOM.EXE is in use by another program; nothing was changed"});
  ::close(fd);
  EXPECT_TRUE(doom_.Read("DOOM.EXE") == exe_);
  // Once the other run has ended, the table goes in.
  ExpectRows(Kelpo("kq-18.str"), {kTitle, "Inserting Strings  2"});
}

// Two kelpo runs started together on one DOOM.EXE with large tables that write
// the same places: the file ends with one table whole, never a mix.
TEST_F(KelpoFault, TwoRunsAtOnceLeaveOneTableWhole) {
  doom_.Write("DOOM.EXE", exe_);
  std::vector<faults::Rec> a, b;
  for (int k = 0; k < 1500; ++k) {  // below the anchor, which both need
    a.push_back({1000 + 300 * k, std::string(300, 'a')});
    b.push_back({1000 + 300 * k, std::string(300, 'b')});
  }
  doom_.Write("A.STR", faults::Table(a));
  doom_.Write("B.STR", faults::Table(b));
  std::string quiet = " </dev/null >/dev/null";
  ASSERT_EQ(faults::Shell("cd '" + doom_.Path().string() + "' && (" + faults::kKelpo + " a.str" +
                          quiet + " & " + faults::kKelpo + " b.str" + quiet + " & wait)"),
            0);
  std::string now = doom_.Read("DOOM.EXE");
  std::string as = exe_, bs = exe_;
  as.replace(999, 450000, std::string(450000, 'a'));
  bs.replace(999, 450000, std::string(450000, 'b'));
  EXPECT_TRUE(now == as || now == bs) << "a mix of both tables";
}

// A table that changes after kelpo has opened it and before it is checked is
// refused: kelpo applies only what it checked.
TEST_F(KelpoFault, ATableChangedDuringTheRunIsRefused) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", table_);
  // Held at its first screen update: the title, just before the check.
  ScratchDir notes;
  TmuxSession t(Program(faults::HeldAtWrite(1, notes / "held", {faults::kKelpo, "kq-18.str"}))
                    .In(doom_.Path()));
  t.WaitFor([&](const ScreenShot&) { return fs::exists(notes / "held"); }, "kelpo held", 60s);
  pid_t kelpo = std::stoi(notes.Read("held"));
  doom_.Write("KQ-18.STR", faults::Table({{100, "xyz"}, {2000, "uvw"}, {3000, "rst"}}));
  fs::remove(notes / "held");
  ASSERT_EQ(::kill(kelpo, SIGCONT), 0);
  ScreenShot s = t.WaitForExit(60s);
  ExpectRows(s, {kTitle, "Inserting Strings",
                 "The string table changed while it was read; nothing was changed"});
  EXPECT_EQ(s.ExitStatus(), kFailed) << s;
  EXPECT_TRUE(doom_.Read("DOOM.EXE") == exe_);
}

// DOOM.EXE cut short by another program while the table is applied (here
// at the first screen update, after DOOM.EXE was opened): the run ends with its message, never
// with zeros where the file's code was and status 0.
TEST_F(KelpoFault, DoomExeCutShortWhileAppliedEndsWithItsMessage) {
  doom_.Write("DOOM.EXE", exe_);
  doom_.Write("KQ-18.STR", table_);
  ScratchDir notes;
  TmuxSession t(Program(faults::HeldAtWrite(1, notes / "held", {faults::kKelpo, "kq-18.str"}))
                    .In(doom_.Path()));
  t.WaitFor([&](const ScreenShot&) { return fs::exists(notes / "held"); }, "kelpo held", 60s);
  pid_t kelpo = std::stoi(notes.Read("held"));
  fs::resize_file(doom_ / "DOOM.EXE", 1000);
  fs::remove(notes / "held");
  ASSERT_EQ(::kill(kelpo, SIGCONT), 0);
  ScreenShot s = t.WaitForExit(60s);
  ExpectRows(s, {kTitle, "Inserting Strings  2",
                 "DOOM.EXE was cut short by another program while the table was applied.",
                 "DOOM.EXE is partly changed: put back a whole copy and apply the table again."});
  EXPECT_EQ(s.ExitStatus(), kFailed) << s;
}

// ------------------------------------------------------------------ voskar

// Presses keys at the error report until one is taken (keys typed during its
// short pause are thrown away) and the run ends.
ScreenShot EndErrorReport(TmuxSession& t) {
  t.WaitForText("Press any key to return to system", 60s);
  for (int i = 0; i < 100; ++i) {
    t.Type("x");
    try {
      return t.WaitForExit(200ms);
    } catch (const ptytest::HarnessError&) {
    }
  }
  return t.WaitForExit();
}

// Makes the backup a backup command names, as the tools do.
const testsupport::RecordingShell kRecorder{.record = ""};

class VoskarFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    kRecorder.WriteIn(tools_, "rec.sh");
  }
  Program Voskar(const fs::path& dir, std::vector<std::string> args = {}) {
    args.insert(args.begin(), faults::kVoskar);
    return Program(args).In(dir).Env("COMSPEC", (tools_ / "rec.sh").string());
  }
  // Installs from the main screen; returns the error report's screen.
  ScreenShot InstallUntilTheReport(const Program& p) {
    TmuxSession t(p);
    t.WaitForText("4) Quit");
    t.Type("2");
    ScreenShot s = EndErrorReport(t);
    EXPECT_EQ(s.ExitStatus(), 255) << s;
    return s;
  }
  // A run refused by the check before it changes anything: its line, and
  // the end of the run with status 1.
  ScreenShot InstallUntilRefused(const Program& p, const std::string& line, const char* key = "2") {
    TmuxSession t(p);
    t.WaitForText("4) Quit");
    t.Type(key);
    ScreenShot s = t.WaitForExit(30s);
    EXPECT_EQ(s.ExitStatus(), 1) << s;
    EXPECT_NE(s.FindRow(line), 0) << s;
    EXPECT_NE(s.FindRow("Nothing was changed."), 0) << s;
    return s;
  }
  // The error report's line: its message, then where it was raised.
  static void ExpectReport(const ScreenShot& s, const std::string& message) {
    int row = s.FindRow(" in module VOSKAR   at address ");
    ASSERT_NE(row, 0) << s;
    EXPECT_EQ(s.Trimmed(row).substr(0, message.size() + 31),
              message + " in module VOSKAR   at address ")
        << s;
    EXPECT_EQ(s.Trimmed(row + 1), "Press any key to return to system") << s;
  }
  ScratchDir doom_, tools_;
};

// DOOM.WAD beside a directory named DOOM.EXE: no executable, so no DOOM.
TEST_F(VoskarFault, ADirectoryNamedDoomExeIsNoDoom) {
  voskartest::DoomDir{.version = 1}.MakeIn(doom_);
  fs::remove(doom_ / "DOOM.EXE");
  fs::create_directory(doom_ / "DOOM.EXE");
  TmuxSession t(Voskar(doom_.Path()));
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.ExitStatus(), kFailed) << s;
  ExpectRows(s,
             {"Checking Files and directory...", "DOOM files not found.",
              "Looked in " + doom_.Path().string() + " for DOOM.WAD and DOOM.EXE or DOOMEXE.EXE.",
              "All Voskar TC files must be in your DOOM directory before",
              "installing or un-installing."});
  EXPECT_TRUE(t.BellRang());
  EXPECT_TRUE(fs::is_empty(doom_ / "DOOM.EXE"));
}

// A directory named DOOMEXE.EXE is not an installed DOOM.
TEST_F(VoskarFault, ADirectoryNamedDoomExeExeDoesNotCountAsInstalled) {
  voskartest::DoomDir{.version = 1}.MakeIn(doom_);
  fs::create_directory(doom_ / "DOOMEXE.EXE");
  doom_.Write("DOOM.BAT", "@ECHO OFF\r\n");
  TmuxSession t(Voskar(doom_.Path()));
  ScreenShot s = t.WaitForText("4) Quit");
  EXPECT_EQ(s.Trimmed(4), "Current Voskar TC Status: Un-Installed.") << s;
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

// The launcher cannot be written: a directory of its name, a DOOM.BAT that
// cannot be changed, a full disk. The installation ends with the error report
// at that last step; the directory and the old DOOM.BAT are as they were.
TEST_F(VoskarFault, ADirectoryNamedDoomBatIsRefusedBeforeAnythingChanges) {
  voskartest::DoomDir{.version = 1}.MakeIn(doom_);
  fs::create_directory(doom_ / "DOOM.BAT");
  InstallUntilRefused(Voskar(doom_.Path()),
                      "DOOM.BAT is not a file: the installation has to write one of that name.");
  EXPECT_TRUE(fs::is_directory(doom_ / "DOOM.BAT") && fs::is_empty(doom_ / "DOOM.BAT"));
  EXPECT_EQ(doom_.Read("DOOM.EXE"), voskartest::Executable(1));
}

TEST_F(VoskarFault, ADoomBatThatCannotBeWrittenIsKeptAsItWas) {
  voskartest::DoomDir{.version = 1, .installed = true, .backups = true}.MakeIn(doom_);
  doom_.Write("DOOM.BAT", "REM the user's own\r\n");
  ptytest::Unwritable lock(doom_ / "DOOM.BAT");
  if (!lock.Ok()) GTEST_SKIP() << "cannot make a file unwritable here";
  // Installed: item 2 is dark, so the repeated installation needs /FORCE.
  InstallUntilRefused(Voskar(doom_.Path(), {"/FORCE"}),
                      "DOOM.BAT is read-only: the installation has to replace it.");
  EXPECT_EQ(doom_.Read("DOOM.BAT"), "REM the user's own\r\n");
}

// A read-only DOOM.BAT (no write permission in its mode, which is what DOS
// calls read-only) is refused as a truncating open on DOS refuses it, for
// root as well, and before anything changes: no record is left.
TEST_F(VoskarFault, AReadOnlyDoomBatIsRefusedBeforeAnythingChanges) {
  for (mode_t mode : {0444, 0400, 0555}) {
    SCOPED_TRACE(mode);
    ScratchDir doom;
    voskartest::DoomDir{.version = 1, .installed = true, .backups = true}.MakeIn(doom);
    doom.Write("DOOM.BAT", "REM the user's own\r\n");
    ::chmod((doom / "DOOM.BAT").c_str(), mode);
    InstallUntilRefused(Voskar(doom.Path(), {"/FORCE"}),
                        "DOOM.BAT is read-only: the installation has to replace it.");
    EXPECT_EQ(doom.Read("DOOM.BAT"), "REM the user's own\r\n");
    struct stat st {};
    ::stat((doom / "DOOM.BAT").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_FALSE(doom.Exists("VOSKAR.RUN"));
    ::chmod((doom / "DOOM.BAT").c_str(), 0644);
  }
}

TEST_F(VoskarFault, AFullDiskIsRefusedBeforeAnythingChanges) {
  if (!faults::CanMountTmpfs()) GTEST_SKIP() << "no tmpfs of our own can be mounted here";
  fs::create_directory(doom_ / "files");
  // KQ-1.WAD is there (an earlier installation), so free space is not asked for.
  ScratchDir files;
  voskartest::DoomDir{.version = 1, .backups = true}.MakeIn(files);
  fs::copy(files.Path(), doom_ / "files");
  std::vector<std::string> argv = {faults::kVoskar};
  Program p = faults::OnSmallDisk(doom_, "4m", true, argv);
  p.Env("COMSPEC", (tools_ / "rec.sh").string());
  InstallUntilRefused(p, "Not enough room for the tools' work:");
  EXPECT_EQ(doom_.Read("after/DOOM.EXE"), voskartest::Executable(1));
  EXPECT_FALSE(doom_.Exists("after/VOSKAR.RUN"));
  // No launcher rather than an empty one, and no temporary file left.
  EXPECT_FALSE(doom_.Exists("after/DOOM.BAT"));
  EXPECT_FALSE(doom_.Exists("after/.~DOOM.BAT.tmp"));
}

// The un-installation keeps a copy of DOOM.EXE and DOOM.WAD before it first
// changes each: a disk with room for the tools' work but not for the copies
// is refused at the key, with the figure that counts them.
TEST_F(VoskarFault, AFullDiskWithoutRoomForTheCopiesRefusesTheUninstallation) {
  if (!faults::CanMountTmpfs()) GTEST_SKIP() << "no tmpfs of our own can be mounted here";
  fs::create_directory(doom_ / "files");
  ScratchDir files;
  voskartest::DoomDir{.version = 1, .installed = true, .backups = true}.MakeIn(files);
  files.Write("DOOM.WAD", std::string(256 * 1024, 'W'));
  fs::copy(files.Path(), doom_ / "files");
  std::vector<std::string> argv = {faults::kVoskar};
  auto on_disk = [&](std::int64_t leave_free) {
    Program p = faults::OnSmallDisk(doom_, "4m", true, argv, leave_free);
    p.Env("COMSPEC", (tools_ / "rec.sh").string());
    return p;
  };
  // The room the un-installation asks for, copies and all, as it says it.
  ScreenShot full = InstallUntilRefused(on_disk(0), "Not enough room for the tools' work:", "3");
  std::string line = full.Trimmed(full.FindRow("Not enough room for the tools' work:"));
  std::int64_t needed = std::stoll(line.substr(line.find(':') + 2)) * 1024;
  std::int64_t copies =
      static_cast<std::int64_t>(files.Read("DOOMEXE.EXE").size() + files.Read("DOOM.WAD").size());
  // A tool may write a whole new DOOM.WAD beside it, and the copies come on top.
  std::int64_t largest = static_cast<std::int64_t>(
      std::max(files.Read("DOOMEXE.EXE").size(), files.Read("DOOM.WAD").size()));
  EXPECT_GE(needed, largest + copies) << full;
  // Room for everything but half the copies.
  ASSERT_GT(copies / 2, 2 * 4096);
  InstallUntilRefused(on_disk(needed - copies / 2), "Not enough room for the tools' work:", "3");
  for (const std::string& name : files.Names())
    EXPECT_EQ(doom_.Read("after/" + name), files.Read(name)) << name;
  EXPECT_FALSE(doom_.Exists("after/VOSKAR.RUN"));
  EXPECT_FALSE(doom_.Exists("after/.DOOM.EXE.before"));
  EXPECT_FALSE(doom_.Exists("after/.DOOM.WAD.before"));
}

}  // namespace
