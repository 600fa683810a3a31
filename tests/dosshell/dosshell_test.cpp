// dosshell, the installed program, run as voskar runs it ("dosshell /C <line>")
// in a fixture directory: what it prints, its exit status and what becomes of
// the files. Standard input is a pipe; the terminal case is dosshell_pty_test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Builds small fixture directories, runs one dosshell command line in them and compares what came
// out with a table row. Entry values describe the files, Place() writes them, RunDosshell() runs
// the program with a controlled PATH, and Snapshot() turns the directory into sorted strings that
// can be compared. The suites share the DosshellTest fixture and differ in their case tables:
// built-ins, program search and batch files. The sync suite runs dosshell under strace instead,
// first to learn which calls change the directory, then to kill or fail it at those calls.
const std::string kDosshell = std::string(VOSKAR_STAGE_BIN) + "/dosshell";

// Expected messages are compared with the whole merged output, so the closing newline is part of
// them. kPressAnyKey has none, because the line is ended after the key has been read; the batch
// cases add that newline themselves.
const std::string kDuplicate = "Duplicate file name or file not found\n";
const std::string kFileNotFound = "File not found\n";
const std::string kBadCommand = "Bad command or file name\n";
const std::string kPressAnyKey = "Press any key to continue . . .";

// The launcher that the installation writes.
const std::string kLauncher =
    "@ECHO OFF\r\n"
    "echo To un-install Voskar TC, type Voskar at the DOS prompt\r\n"
    "pause\r\n"
    "DOOMEXE -file kq-3.wad kq-2.wad kq-1.wad\r\n";

// One entry of a fixture directory; names are host names, as they stand.
struct Entry {
  // The kind decides how Place() makes the entry: kFile gets no execute permission from the
  // fixture, kExecutable is the same content made runnable by its owner, kProbe is a copy of the
  // probe program, and kDirectory has no use for the content.
  enum Kind { kFile, kExecutable, kProbe, kDirectory };
  std::string name;
  std::string content;
  Kind kind;
};

// The content may hold zero bytes, as the "MZ" case does, provided the caller builds the string
// with an explicit length; a plain literal would end at its first zero.
Entry File(std::string name, std::string content) {
  return {name, content, Entry::kFile};
}
Entry Executable(std::string name, std::string content) {
  return {name, content, Entry::kExecutable};
}
// The #! line lets the host start the file as a shell script, so body sees the arguments as $1 and
// so on, and its exit status becomes the program's. FAIL.EXE uses that to end with 7.
Entry Script(std::string name, std::string body) {
  return Executable(name, "#!/bin/sh\n" + body + "\n");
}
// A probe prints the directory and name it was started under, which is how a case can tell two
// programs with the same name apart.
Entry Probe(std::string name) {
  return {name, "", Entry::kProbe};
}
Entry Directory(std::string name) {
  return {name, "", Entry::kDirectory};
}

// Entries are made in the order given, so a directory must come before the files inside it:
// Directory("KQ"), then File("KQ/A.TXT", ...). Names go to the host unchanged, and the cases with
// DOOM.EXE beside doom.exe therefore need a file system that tells capitals from small letters.
void Place(const fs::path& dir, const std::vector<Entry>& entries) {
  fs::create_directories(dir);
  for (const Entry& e : entries) {
    fs::path p = dir / e.name;
    switch (e.kind) {
      case Entry::kDirectory:
        fs::create_directory(p);
        break;
      case Entry::kProbe:
        // copy_file() throws when the target exists, so a probe cannot take the place of an entry
        // of the same name made earlier.
        fs::copy_file(DOSSHELL_PROBE, p);
        fs::permissions(p, fs::perms::owner_all);
        break;
      case Entry::kFile:
      case Entry::kExecutable:
        // Binary mode keeps CR LF, the end mark and zero bytes exactly as the case spells them.
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // its permissions change and before anything runs it.
        std::ofstream(p, std::ios::binary) << e.content;
        if (e.kind == Entry::kExecutable) fs::permissions(p, fs::perms::owner_all);
        break;
    }
  }
}

using testsupport::ReadFile;

// "NAME=content" for files, "NAME/" for directories followed by their own
// entries as "NAME/child=content"; sorted.
std::vector<std::string> Snapshot(const fs::path& dir, const std::string& prefix = "") {
  // Works by recursion: prefix carries the path so far, so a file A.TXT in KQ comes out as
  // "KQ/A.TXT=a" right beside its directory's own "KQ/". An empty directory still shows as its
  // "NAME/" line.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = prefix + e.path().filename().string();
    if (e.is_directory()) {
      out.push_back(name + "/");
      for (std::string& inner : Snapshot(e.path(), name + "/")) out.push_back(inner);
    } else {
      out.push_back(name + "=" + ReadFile(e.path()));
    }
  }
  // Directory iteration has no set order, so the list is sorted to be comparable. The order is by
  // byte value, capitals before small letters, and the expected lists must be written that way:
  // "DOOM.EXE=mine", "Doom.Exe=other", "doom.exe=copy".
  std::sort(out.begin(), out.end());
  return out;
}

// Test names and failure messages show a case by its label.
template <typename Case>
requires requires(const Case& c) {
  // Restricts the overload to types with a label member, so googletest goes on printing other
  // types in its own way.
  c.label;
}
// googletest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as the case structs. Without it a failing case would be shown as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// What a run did: standard output and standard error in `out`, as they came.
using Outcome = testsupport::RunResult;

// Runs the installed dosshell with args in cwd, PATH set to path, the input on
// a pipe as its standard input, and nothing else in its environment.
Outcome RunDosshell(const fs::path& cwd, std::vector<std::string> args, const std::string& path,
                    const std::string& input = "", bool probe_reads_stdin = false) {
  testsupport::Process p;
  p.argv = {kDosshell};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.dir = cwd;
  p.input = input;
  // One stream for both outputs lets a case check messages and program output together, in the
  // order they were written.
  p.merge_output = true;
  p.clean_env = true;
  p.set_env = {{"PATH", path}};
  // The environment starts out clean, so the probe gets this variable only from here. It is off by
  // default because it makes the probe add a "stdin [...]" line, which the search cases do not
  // expect.
  if (probe_reads_stdin) p.set_env.emplace_back("DOSSHELL_PROBE_STDIN", "1");
  return testsupport::RunProcess(p);
}

// A fixture: root/dos is the current directory, root/a and root/b are on PATH.
class DosshellTest : public ::testing::Test {
 protected:
  // The directories exist before a test places anything, so dosshell has a current directory and
  // both PATH entries are real even when a case leaves them empty. A derived SetUp() that places
  // files has to call this one first.
  void SetUp() override {
    fs::create_directories(Cwd());
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
  }

  // The name "dos" shows up in expected output: a probe started from here prints "ran
  // dos/TOOL.EXE".
  fs::path Cwd() const { return root_ / "dos"; }
  // a comes before b, and the search cases depend on that order.
  std::string Path() const { return (root_ / "a").string() + ":" + (root_ / "b").string(); }
  // Hands the line over as a single argument after /C, so its blanks and tabs reach dosshell
  // untouched; splitting it into words is left to dosshell and is part of what the cases check.
  Outcome Run(const std::string& line, const std::string& input = "", bool probe_stdin = false) {
    return RunDosshell(Cwd(), {"/C", line}, Path(), input, probe_stdin);
  }

  // Must stay declared before root_, which is initialised from it; members are initialised in the
  // order of their declaration.
  testsupport::ScratchDir scratch_;
  const fs::path root_ = scratch_.Path();
};

// ---------------------------------------------------------------------------
// Built-in commands

struct BuiltinCase {
  // Becomes the last part of the googletest name, so it may hold only letters, digits and
  // underscores and must be unique within its table.
  const char* label;
  std::vector<Entry> files;  // in the current directory
  const char* line;
  std::string output;
  int status;
  // The complete directory is compared, so files that should be left alone are listed too, and so
  // is the batch file itself when the case runs one.
  std::vector<std::string> after;  // Snapshot() of the current directory
};

// The message strings used here must be defined above the table, since objects in one source file
// are initialised in the order of their definition. A batch case is best read line by line. In
// batch_ren_follows_its_own_renames the file goes from A.TXT to B.TXT to C.TXT; "ren a.txt D.TXT"
// then finds nothing and prints kDuplicate, and "ren c.txt A.TXT" matches C.TXT and brings the
// name back. The status is 0 although one line failed, because the last line decides it.
const BuiltinCase kBuiltinCases[] = {
    {"ren_moves_the_file",
     {File("DOOM.EXE", "exe")},
     "ren DOOM.EXE DOOMEXE.EXE",
     "",
     0,
     {"DOOMEXE.EXE=exe"}},
    {"ren_matches_source_in_any_case_and_stores_capitals",
     {File("doom.exe", "exe")},
     "REN Doom.Exe doomexe.exe",
     "",
     0,
     {"DOOMEXE.EXE=exe"}},
    {"ren_refuses_missing_source",
     {File("DOOM.BAT", "bat")},
     "ren DOOMEXE.EXE DOOM.EXE",
     kDuplicate,
     1,
     {"DOOM.BAT=bat"}},
    {"ren_refuses_target_existing_in_other_case",
     {File("DOOMEXE.EXE", "new"), File("doom.exe", "old")},
     "ren DOOMEXE.EXE DOOM.EXE",
     kDuplicate,
     1,
     {"DOOMEXE.EXE=new", "doom.exe=old"}},
    {"ren_refuses_target_that_is_a_directory",
     {File("A.TXT", "a"), Directory("b.txt")},
     "ren A.TXT B.TXT",
     kDuplicate,
     1,
     {"A.TXT=a", "b.txt/"}},
    // Names that differ only in case are one name to DOS: without wildcards
    // REN and DEL act on the one file meant, or refuse and change nothing.
    {"ren_refuses_case_twins",
     {File("DOOM.EXE", "mine"), File("doom.exe", "copy")},
     "ren DOOM.EXE DOOMEXE.EXE",
     "DOOM.EXE means more than one file (names differ only in case): DOOM.EXE doom.exe\n",
     1,
     {"DOOM.EXE=mine", "doom.exe=copy"}},
    {"del_refuses_case_twins",
     {File("DOOM.EXE", "mine"), File("doom.exe", "copy"), File("Doom.Exe", "other")},
     "Del DOOM.EXE",
     "DOOM.EXE means more than one file (names differ only in case): DOOM.EXE Doom.Exe doom.exe\n",
     1,
     {"DOOM.EXE=mine", "Doom.Exe=other", "doom.exe=copy"}},
    {"del_with_wildcards_deletes_every_case_twin",
     {File("DOOM.BAT", "a"), File("doom.bat", "b"), File("DOOM.EXE", "exe")},
     "del DOOM.BA?",
     "",
     0,
     {"DOOM.EXE=exe"}},
    {"del_refuses_long_host_names_that_differ_only_in_case",
     {File("Voskar-Strings.str", "a"), File("voskar-strings.str", "b")},
     "del VOSKAR-STRINGS.STR",
     "VOSKAR-STRINGS.STR means more than one file (names differ only in case): "
     "Voskar-Strings.str voskar-strings.str\n",
     1,
     {"Voskar-Strings.str=a", "voskar-strings.str=b"}},
    {"del_deletes_a_long_host_name_and_not_its_8_3_form",
     {File("voskar-strings.str", "long"), File("VOSKAR-S.STR", "short")},
     "del voskar-strings.str",
     "",
     0,
     {"VOSKAR-S.STR=short"}},
    {"ren_renames_a_long_host_name",
     {File("My-Long-Name.txt", "a")},
     "ren my-long-name.txt SHORT.TXT",
     "",
     0,
     {"SHORT.TXT=a"}},
    // DOS refuses device names, with or without an extension, and control
    // characters as new names.
    {"ren_refuses_nul", {File("A.TXT", "a")}, "ren A.TXT NUL", kDuplicate, 1, {"A.TXT=a"}},
    {"ren_refuses_con_with_extension",
     {File("A.TXT", "a")},
     "ren A.TXT con.txt",
     kDuplicate,
     1,
     {"A.TXT=a"}},
    {"ren_refuses_prn", {File("A.TXT", "a")}, "ren A.TXT PRN", kDuplicate, 1, {"A.TXT=a"}},
    {"ren_refuses_aux_with_extension",
     {File("A.TXT", "a")},
     "ren A.TXT aux.x",
     kDuplicate,
     1,
     {"A.TXT=a"}},
    {"ren_refuses_com1", {File("A.TXT", "a")}, "ren A.TXT COM1", kDuplicate, 1, {"A.TXT=a"}},
    {"ren_refuses_lpt3_with_extension",
     {File("A.TXT", "a")},
     "ren A.TXT lpt3.doc",
     kDuplicate,
     1,
     {"A.TXT=a"}},
    {"ren_refuses_control_characters",
     {File("A.TXT", "a")},
     "ren A.TXT B\x01.TXT",
     kDuplicate,
     1,
     {"A.TXT=a"}},
    {"ren_refuses_delete_character",
     {File("A.TXT", "a")},
     "ren A.TXT B\x7f.TXT",
     kDuplicate,
     1,
     {"A.TXT=a"}},
    {"ren_takes_names_that_only_begin_like_devices",
     {File("A.TXT", "a")},
     "ren A.TXT CONFIG.SYS",
     "",
     0,
     {"CONFIG.SYS=a"}},
    {"ren_refuses_directory_as_source", {Directory("OLD")}, "ren OLD NEW", kDuplicate, 1, {"OLD/"}},
    {"ren_refuses_target_with_path",
     {File("A.TXT", "a"), Directory("SUB")},
     "ren A.TXT SUB\\B.TXT",
     kDuplicate,
     1,
     {"A.TXT=a", "SUB/"}},
    {"ren_refuses_wildcard_target",
     {File("A.TXT", "a")},
     "ren A.TXT *.BAK",
     kDuplicate,
     1,
     {"A.TXT=a"}},
    {"ren_wants_two_names",
     {File("A.TXT", "a")},
     "ren A.TXT",
     "Required parameter missing\n",
     1,
     {"A.TXT=a"}},
    {"del_removes_the_file",
     {File("DOOM.BAT", "bat"), File("DOOM.EXE", "exe")},
     "del DOOM.BAT",
     "",
     0,
     {"DOOM.EXE=exe"}},
    {"del_matches_lowercase_host_file", {File("doom.exe", "exe")}, "Del DOOM.EXE", "", 0, {}},
    {"del_reports_missing_file",
     {File("DOOM.EXE", "exe")},
     "del DOOM.BAT",
     kFileNotFound,
     1,
     {"DOOM.EXE=exe"}},
    {"del_never_removes_a_directory",
     {Directory("KQ"), File("KQ/A.TXT", "a")},
     "del KQ",
     kFileNotFound,
     1,
     {"KQ/", "KQ/A.TXT=a"}},
    {"erase_removes_every_normal_file_matching",
     {File("A.BAK", "1"), File("b.bak", "2"), File("C.TXT", "3"), Directory("D.BAK")},
     "erase *.bak",
     "",
     0,
     {"C.TXT=3", "D.BAK/"}},
    {"del_refuses_to_empty_the_directory",
     {File("A.TXT", "1")},
     "del *.*",
     "Will not delete every file of a directory; name the files\n",
     1,
     {"A.TXT=1"}},
    // DEL by a pattern goes by DOS names: case twins go one after the other,
    // and one that is no file stops it, whatever went before.
    {"del_pattern_removes_each_case_twin",
     {File("A.TXT", "1"), File("a.txt", "2"), File("B.TXT", "3"), File("C.DOC", "4")},
     "del ?.TXT",
     "",
     0,
     {"C.DOC=4"}},
    {"del_pattern_stops_at_a_twin_that_is_no_file",
     {Directory("A.TXT"), File("a.txt", "2"), File("B.TXT", "3"), File("c.txt", "4")},
     "del *.TXT",
     "Access denied\n",
     1,
     {"A.TXT/", "a.txt=2", "c.txt=4"}},
    // Lines of one batch file see what the lines before them did.
    {"batch_ren_follows_its_own_renames",
     {File("T.BAT",
           "@echo off\nren A.TXT B.TXT\nren B.TXT C.TXT\nren a.txt D.TXT\nren c.txt A.TXT\n"),
      File("A.TXT", "a")},
     "t",
     kDuplicate,
     0,
     {"A.TXT=a",
      "T.BAT=@echo off\nren A.TXT B.TXT\nren B.TXT C.TXT\nren a.txt D.TXT\nren c.txt A.TXT\n"}},
    {"batch_ren_swaps_through_a_freed_name",
     {File("T.BAT", "@echo off\nren A.TXT C.TXT\nren b.txt A.TXT\nren C.TXT B.TXT\n"),
      File("A.TXT", "a"), File("b.txt", "b")},
     "t",
     "",
     0,
     {"A.TXT=b", "B.TXT=a",
      "T.BAT=@echo off\nren A.TXT C.TXT\nren b.txt A.TXT\nren C.TXT B.TXT\n"}},
    {"batch_ren_refuses_a_name_an_earlier_line_took",
     {File("T.BAT", "@echo off\nren X.TXT Y.TXT\nren a.txt X.TXT\nren Y.TXT x.txt\n"),
      File("a.txt", "1"), File("X.TXT", "x")},
     "t",
     kDuplicate,
     1,
     {"T.BAT=@echo off\nren X.TXT Y.TXT\nren a.txt X.TXT\nren Y.TXT x.txt\n", "X.TXT=1",
      "Y.TXT=x"}},
    {"batch_del_and_ren_of_one_name",
     {File("T.BAT", "@echo off\ndel A.TXT\nren B.TXT a.txt\ndel a.txt\ndel A.TXT\n"),
      File("A.TXT", "a"), File("B.TXT", "b")},
     "t",
     kFileNotFound,
     1,
     {"T.BAT=@echo off\ndel A.TXT\nren B.TXT a.txt\ndel a.txt\ndel A.TXT\n"}},
    {"batch_del_pattern_sees_a_rename_before_it",
     {File("T.BAT", "@echo off\nren A.TXT B.BAK\ndel *.BAK\nren C.TXT A.TXT\ndel *.BAK\n"),
      File("A.TXT", "a"), File("C.TXT", "c"), File("D.BAK", "d")},
     "t",
     kFileNotFound,
     1,
     {"A.TXT=c", "T.BAT=@echo off\nren A.TXT B.BAK\ndel *.BAK\nren C.TXT A.TXT\ndel *.BAK\n"}},
    {"echo_prints_text_with_its_inner_blanks",
     {},
     "echo   To un-install  Voskar TC",
     "To un-install  Voskar TC\n",
     0,
     {}},
    {"echo_alone_reports_state", {}, "ECHO", "ECHO is on\n", 0, {}},
    {"echo_off_prints_nothing", {}, "Echo Off", "", 0, {}},
    {"leading_blanks_and_at_sign_dropped", {}, "  @echo hi", "hi\n", 0, {}},
    {"rem_does_nothing", {File("A.TXT", "a")}, "rem del A.TXT", "", 0, {"A.TXT=a"}},
    {"empty_line_does_nothing", {}, "", "", 0, {}},
};

// Adds the parameter through WithParamInterface rather than TestWithParam: DosshellTest already
// derives from ::testing::Test, and TestWithParam would bring in a second copy of that base.
class DosshellBuiltinTest : public DosshellTest,
                            public ::testing::WithParamInterface<BuiltinCase> {};

// The three checks are EXPECTs, so one failing case reports its output, status and files together.
// The fixture is new for each case, and the snapshot therefore holds nothing but the placed files
// and what the line did to them.
TEST_P(DosshellBuiltinTest, OutputStatusAndFiles) {
  const BuiltinCase& c = GetParam();
  Place(Cwd(), c.files);
  Outcome got = Run(c.line);
  EXPECT_EQ(got.out, c.output);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(Snapshot(Cwd()), c.after);
}

// The last argument names each test after its label instead of its index, so a test keeps its name
// when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Cases, DosshellBuiltinTest, ::testing::ValuesIn(kBuiltinCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// REN and DEL last through a power cut: the directory is synced after the
// last change and before dosshell ends, once for a whole batch file; a kill
// at any of those calls leaves the changes made so far, in order; a sync that
// fails fails the command.

struct SyncCase {
  // The list of states is also a count of calls. One change turns each state into the next, and
  // the sync adds one more call, so a case with N states expects N calls: "ren" has two states,
  // for one rename and one sync.
  const char* label;
  std::vector<Entry> files;
  const char* line;
  // Snapshot() after each change in turn, the first before any.
  std::vector<std::vector<std::string>> states;
};

// The last line takes the name that the line before it freed, so the three changes work only in
// this order and every step leaves a different directory.
const char kSyncBatch[] = "@echo off\nren A.TXT B.TXT\ndel C.TXT\nren B.TXT C.TXT\n";
// The batch file as Snapshot() shows it. Running it does not change it, so it appears in every
// state of the batch case.
const std::string kSyncBatchFile = std::string("T.BAT=") + kSyncBatch;

// The states also fix the order of the deletions: for "del *.BAK" A.BAK goes before b.bak, so a
// run stopped halfway has to leave b.bak and not A.BAK.
const SyncCase kSyncCases[] = {
    {"ren", {File("A.TXT", "a")}, "ren A.TXT B.TXT", {{"A.TXT=a"}, {"B.TXT=a"}}},
    {"del",
     {File("a.txt", "a"), File("B.TXT", "b")},
     "del A.TXT",
     {{"B.TXT=b", "a.txt=a"}, {"B.TXT=b"}}},
    {"del_pattern",
     {File("A.BAK", "a"), File("b.bak", "b"), File("C.TXT", "c")},
     "del *.BAK",
     {{"A.BAK=a", "C.TXT=c", "b.bak=b"}, {"C.TXT=c", "b.bak=b"}, {"C.TXT=c"}}},
    {"batch",
     {File("T.BAT", kSyncBatch), File("A.TXT", "a"), File("C.TXT", "c")},
     "t",
     {{"A.TXT=a", "C.TXT=c", kSyncBatchFile},
      {"B.TXT=a", "C.TXT=c", kSyncBatchFile},
      {"B.TXT=a", kSyncBatchFile},
      {"C.TXT=a", kSyncBatchFile}}},
};

// The calls that strace records. A change can reach the kernel through several variants of rename
// and unlink, so the variants are listed together, and fsync is there to show where the sync falls
// among them. A change or sync made through a call that is not listed would go unnoticed by both
// tests, so extend this list if dosshell starts to use another one.
constexpr char kChangeCalls[] = "rename,renameat,renameat2,link,unlink,unlinkat,fsync";

class DosshellSyncTest : public DosshellTest, public ::testing::WithParamInterface<SyncCase> {
 protected:
  // Skips unless strace is installed and a trial run works, since a container may have the program
  // and still forbid ptrace. GTEST_SKIP returns from here, so nothing is placed and the test body
  // does not run. The base SetUp() comes first because it makes the directories.
  void SetUp() override {
    DosshellTest::SetUp();
    if (::access("/usr/bin/strace", X_OK) != 0 ||
        std::system("/usr/bin/strace -q -o /dev/null /bin/true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace not allowed)";
    Place(Cwd(), GetParam().files);
  }
  // dosshell under strace, its calls that change entries written to `trace`
  // one a line (descriptors with their paths), `inject` (an strace
  // inject= value) put into one of them.
  Outcome Traced(const std::string& inject = "") {
    // Can be called repeatedly in one test, but each run overwrites the trace file, so Calls() has
    // to be read before the next run. It does not restore the fixture; a caller that wants the
    // starting files back places them again.
    testsupport::Process p;
    // -f follows child processes and puts a process id at the start of each line, which Calls()
    // skips. -y writes the path behind a descriptor, as in fsync(3</path>), and the sync test
    // needs that to tell a directory sync from another one.
    p.argv = {"/usr/bin/strace",
              "-f",
              "-qq",
              "-y",
              "-o",
              Trace().string(),
              "-e",
              std::string("trace=") + kChangeCalls};
    // Has to be added before the program: strace takes everything after the program's name as that
    // program's own arguments. A complete value looks like "fsync:error=EIO:when=1".
    if (!inject.empty()) p.argv.insert(p.argv.end(), {"-e", "inject=" + inject});
    p.argv.insert(p.argv.end(), {kDosshell, "/C", GetParam().line});
    p.dir = Cwd();
    p.merge_output = true;
    // The clean environment is given to strace, which passes it on to dosshell, so whatever
    // dosshell needs has to be set here. strace itself is named by its full path and needs no
    // PATH.
    p.clean_env = true;
    p.set_env = {{"PATH", Path()}};
    // Under the sanitizers: their reports go where the run collects them, and
    // no leak check, which cannot work under ptrace.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      p.set_env.emplace_back("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
      p.set_env.emplace_back("UBSAN_OPTIONS", ubsan);
    return testsupport::RunProcess(p);
  }
  // Lies beside the current directory, not in it, so the trace does not show up in a snapshot or
  // get removed when the fixture is rebuilt.
  fs::path Trace() const { return root_ / "trace"; }
  // The calls traced, each as its name and the rest of its line.
  std::vector<std::pair<std::string, std::string>> Calls() const {
    // A line such as "1234  fsync(3</tmp/x/dos>) = 0" becomes {"fsync", "(3</tmp/x/dos>) = 0"}.
    // The calls keep the order of the trace, on which both tests rely. Without a trace file the
    // list is empty.
    std::ifstream in(Trace());
    std::vector<std::pair<std::string, std::string>> calls;
    for (std::string line; std::getline(in, line);) {
      std::size_t open = line.find('(');
      // After the process id, which strace pads with blanks to a width
      // (a short id has more than one).
      std::size_t start = line.find_first_not_of("0123456789 ");
      // Lines without a parenthesis are no calls. A "resumed>" line is the second half of a call
      // that strace split in two; its first half has been counted already, and taking both would
      // make one call look like two.
      if (open == std::string::npos || open < start || line.find("resumed>") != std::string::npos)
        continue;
      calls.emplace_back(line.substr(start, open - start), line.substr(open));
    }
    return calls;
  }
};

TEST_P(DosshellSyncTest, DirectorySyncedAfterTheLastChangeOnceForAll) {
  Outcome got = Traced();
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(Snapshot(Cwd()), GetParam().states.back());
  auto calls = Calls();
  // The positions count from 1, so 0 means "none seen". A plain rename followed by a sync gives
  // last_change 1, sync_at 2 and syncs 1.
  std::size_t last_change = 0, syncs = 0, sync_at = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].first != "fsync") last_change = i + 1;
    // canonical() resolves symbolic links, since strace shows the path as the kernel knows it. The
    // ">" that closes strace's path note keeps a file inside the directory, as in
    // ".../dos/T.BAT>", from counting as the directory itself.
    if (calls[i].first == "fsync" &&
        calls[i].second.find(fs::canonical(Cwd()).string() + ">") != std::string::npos) {
      ++syncs;
      sync_at = i + 1;
    }
  }
  // The whole trace goes into the failure message, since a wrong count of syncs says little
  // without the calls around it.
  std::string seen;
  for (const auto& [call, rest] : calls) seen += call + rest + "\n";
  EXPECT_EQ(syncs, 1u) << "directory syncs in\n" << seen;
  // Also fails when there was no sync, as sync_at is then 0.
  EXPECT_GT(sync_at, last_change) << "the directory synced before the last change";
}

TEST_P(DosshellSyncTest, KillAtEachCallLeavesTheChangesSoFarAndAFailedSyncFails) {
  // An undisturbed run comes first, to learn which calls this case makes and in what order; the
  // faults below are aimed at those calls one by one.
  ASSERT_EQ(Traced().status, 0);
  auto calls = Calls();
  const auto& states = GetParam().states;
  // The rest of the test indexes states by call number: call i leads from states[i] to states[i +
  // 1]. An additional call would shift that pairing, so the test stops here if the counts differ.
  ASSERT_EQ(calls.size(), states.size()) << "one call per change and one sync";
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i].first;
    // when= counts calls of the injected name, not calls overall, so a counter is kept per name.
    // If the trace reads rename, unlink, rename, fsync, the second rename gets when=2 and the
    // other calls get when=1.
    std::string when = ":when=" + std::to_string(++seen[call]);
    for (const char* fault : {"signal=KILL", "error=EIO", "error=EINVAL"}) {
      SCOPED_TRACE(call + " " + fault + when);
      // The previous run changed the files, so the directory is emptied and filled again;
      // otherwise the line would start from the wrong state.
      fs::remove_all(Cwd());
      fs::create_directories(Cwd());
      Place(Cwd(), GetParam().files);
      Outcome got = Traced(call + ":" + fault + when);
      std::vector<std::string> now = Snapshot(Cwd());
      if (std::string(fault) == "signal=KILL") {
        // Killed on entry to the call: it ran or it did not.
        std::size_t before = std::min(i, states.size() - 1),
                    after = std::min(i + 1, states.size() - 1);
        // Both neighbouring states are accepted, but nothing else: no change may be lost or come
        // too early. For the sync, the last call, i + 1 would run past the end, so the index is
        // held at the final state, and a kill there must leave every change in place.
        EXPECT_TRUE(now == states[before] || now == states[after]) << got.out;
      } else if (call == "fsync") {
        // EINVAL: a file system that cannot sync a directory, no failure.
        EXPECT_EQ(got.status, std::string(fault) == "error=EIO" ? 1 : 0) << got.out;
        // The renames and deletions came before the sync, so a failed sync changes the exit status
        // but undoes nothing.
        EXPECT_EQ(now, states.back());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DosshellSyncTest, ::testing::ValuesIn(kSyncCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Finding and running programs

struct SearchCase {
  const char* label;
  std::vector<Entry> cwd, a, b;  // the current directory and PATH's two directories
  const char* line;
  std::string output;
  int status;
};

// The spelling cases together describe the search. The current directory comes first, and any mix
// of cases matches there. On PATH the name as typed, in capitals or in small letters wins over
// another mix, even from a later directory: a/DeHackEd.Exe loses to b/DEHACKED.EXE. A directory
// with such a usual spelling is then taken as a whole, so with a/tool.exe and a/Tool.Com the
// latter runs, as COM goes before EXE. The last case expects the output of the real Kelpo, so it
// needs the installed programs beside dosshell.
const SearchCase kSearchCases[] = {
    {"current_directory_before_path",
     {Probe("TOOL.EXE")},
     {Probe("TOOL.COM")},
     {},
     "tool",
     "ran dos/TOOL.EXE\n",
     0},
    {"path_directories_in_order",
     {},
     {Probe("TOOL.EXE")},
     {Probe("TOOL.COM")},
     "tool",
     "ran a/TOOL.EXE\n",
     0},
    {"com_before_exe_before_bat",
     {File("TOOL.BAT", "@echo batch\r\n"), Probe("TOOL.EXE"), Probe("TOOL.COM")},
     {},
     {},
     "tool",
     "ran dos/TOOL.COM\n",
     0},
    {"exe_before_bat",
     {File("TOOL.BAT", "@echo batch\r\n"), Probe("TOOL.EXE")},
     {},
     {},
     "tool",
     "ran dos/TOOL.EXE\n",
     0},
    {"bat_before_bare_name",
     {File("TOOL.BAT", "@echo batch\r\n"), Probe("tool")},
     {},
     {},
     "tool",
     "batch\n",
     0},
    {"names_match_in_any_case", {Probe("tool.exe")}, {}, {}, "TooL", "ran dos/tool.exe\n", 0},
    // Neither as typed, nor in capitals, nor in small letters: still found.
    {"name_in_another_mix_of_cases_on_path",
     {},
     {Probe("DeHackEd.Exe")},
     {},
     "dehacked",
     "ran a/DeHackEd.Exe\n",
     0},
    {"name_in_another_mix_of_cases_in_the_current_directory",
     {Probe("Tool.Exe")},
     {File("OTHER.EXE", "other")},
     {},
     "TOOL",
     "ran dos/Tool.Exe\n",
     0},
    // A directory holding a usual spelling is read whole: the extension order
    // and the other spellings in it decide as always, before later directories.
    {"extension_order_within_a_directory_over_spellings",
     {},
     {Probe("tool.exe"), Probe("Tool.Com")},
     {Probe("TOOL.COM")},
     "TOOL",
     "ran a/Tool.Com\n",
     0},
    {"usual_spelling_in_a_later_directory_wins_over_another_mix",
     {Probe("Tool.Exe")},
     {Probe("DeHackEd.Exe")},
     {Probe("DEHACKED.EXE"), Probe("tool.exe")},
     "dehacked",
     "ran b/DEHACKED.EXE\n",
     0},
    // The current directory is read whole before PATH is looked at.
    {"another_mix_in_the_current_directory_wins_over_path",
     {Probe("Tool.Exe")},
     {},
     {Probe("tool.exe")},
     "Tool",
     "ran dos/Tool.Exe\n",
     0},
    {"another_mix_found_after_a_usual_spelling_that_is_no_file",
     {},
     {Directory("TOOL.EXE")},
     {Probe("ToOl.ExE")},
     "tool",
     "ran b/ToOl.ExE\n",
     0},
    {"directory_with_the_small_letter_name_skipped",
     {},
     {Directory("tool.exe")},
     {Probe("TOOL.EXE")},
     "TOOL",
     "ran b/TOOL.EXE\n",
     0},
    {"bare_native_name_on_path",
     {},
     {Probe("dehacked")},
     {},
     "Dehacked -save KQ-11.DEH",
     "ran a/dehacked [-save] [KQ-11.DEH]\n",
     0},
    {"bare_script_on_path",
     {},
     {},
     {Script("kelpo", "echo \"script $1\"")},
     "Kelpo kq-18.str",
     "script kq-18.str\n",
     0},
    {"bare_name_that_is_not_native_is_not_run",
     {},
     {Executable("notes", "just text")},
     {},
     "notes",
     kBadCommand,
     1},
    {"extension_given_takes_only_that_name",
     {Probe("TOOL.COM"), Probe("tool.exe")},
     {},
     {},
     "tool.EXE",
     "ran dos/tool.exe\n",
     0},
    {"extension_given_but_absent", {Probe("TOOL.EXE")}, {}, {}, "tool.com", kBadCommand, 1},
    {"directory_with_program_name_skipped",
     {Directory("TOOL.EXE")},
     {Probe("TOOL.EXE")},
     {},
     "tool",
     "ran a/TOOL.EXE\n",
     0},
    {"arguments_split_at_blanks_and_tabs",
     {Probe("DMGRAPH.EXE")},
     {},
     {},
     "DmGraph ceil4_2\t-e   kq-12.gif",
     "ran dos/DMGRAPH.EXE [ceil4_2] [-e] [kq-12.gif]\n",
     0},
    {"word_ends_at_slash",
     {Probe("TOOL.EXE")},
     {},
     {},
     "tool/x y",
     "ran dos/TOOL.EXE [/x] [y]\n",
     0},
    {"program_exit_status_passed_on", {Script("FAIL.EXE", "exit 7")}, {}, {}, "fail", "", 7},
    {"dos_executable_refused",
     {File("DOOMEXE.EXE", std::string("MZ\x90\0\x03\0", 6))},
     {},
     {},
     "DOOMEXE -file kq-3.wad",
     "DOSBox is needed to run DOS program DOOMEXE.EXE: install the dosbox package\n",
     1},
    {"dos_com_file_refused",
     {File("format.com", "\xb4\x4c\xcd\x21")},
     {},
     {},
     "FORMAT",
     "DOSBox is needed to run DOS program FORMAT.COM: install the dosbox package\n",
     1},
    {"unknown_executable_refused",
     {File("ODD.XYZ", "neither")},
     {},
     {},
     "odd.xyz",
     "Cannot run ODD.XYZ on this system\n",
     1},
    {"not_found", {}, {}, {}, "NoSuch KQ-0.wad kq-1.wad", kBadCommand, 1},
    // Off PATH, the programs installed beside the interpreter are still found.
    {"installed_beside_the_interpreter",
     {},
     {},
     {},
     "Kelpo",
     "EXAMPLE:  C:\\Kelpo mine.str\nthis program takes a string table file name as it's\n"
     "argument, to make a string table use KelpoTab\n",
     0},
};

class DosshellSearchTest : public DosshellTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(DosshellSearchTest, RunsTheRightFile) {
  const SearchCase& c = GetParam();
  Place(Cwd(), c.cwd);
  Place(root_ / "a", c.a);
  Place(root_ / "b", c.b);
  // Runs without input and without the probe's stdin report, so the expected output is just what
  // the chosen program or dosshell itself printed.
  Outcome got = Run(c.line);
  EXPECT_EQ(got.out, c.output);
  EXPECT_EQ(got.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosshellSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Batch files

struct BatchCase {
  const char* label;
  std::vector<Entry> files;
  const char* line;
  std::string input;  // standard input; the probe shows what PAUSE left of it
  std::string output;
  int status;
};

// The launcher cases show how much PAUSE reads: of the input "xy" it takes the x, and the program
// started afterwards still finds "stdin [y]", so dosshell must not read ahead. In the echo case
// "echo on" is not shown, because echo is still off when that line is reached, while the "echo"
// after it appears behind the prompt. The literal with the end mark is split after \x1a because
// the e of "echo" is a hex digit and would become part of the escape.
const BatchCase kBatchCases[] = {
    {"launcher_pauses_for_one_key_then_starts_doom",
     {File("DOOM.BAT", kLauncher), Probe("DOOMEXE.EXE")},
     "DOOM",
     "xy",
     "To un-install Voskar TC, type Voskar at the DOS prompt\n" + kPressAnyKey +
         "\nran dos/DOOMEXE.EXE [-file] [kq-3.wad] [kq-2.wad] [kq-1.wad]\nstdin [y]\n",
     0},
    {"launcher_goes_on_at_end_of_input",
     {File("DOOM.BAT", kLauncher), Probe("DOOMEXE.EXE")},
     "doom",
     "",
     "To un-install Voskar TC, type Voskar at the DOS prompt\n" + kPressAnyKey +
         "\nran dos/DOOMEXE.EXE [-file] [kq-3.wad] [kq-2.wad] [kq-1.wad]\nstdin []\n",
     0},
    {"echo_on_shows_each_line_but_at_lines",
     {File("T.BAT", "echo one\nrem two\n@echo three\n")},
     "t",
     "",
     "C:\\>echo one\none\nC:\\>rem two\nthree\n",
     0},
    {"echo_state_follows_echo_off_and_on",
     {File("T.BAT", "@echo off\necho\necho on\necho\n")},
     "T.BAT",
     "",
     "ECHO is off\nC:\\>echo\nECHO is on\n",
     0},
    {"batch_named_in_batch_replaces_it",
     {File("A.BAT", "@echo off\nb two\necho not reached\n"), File("b.bat", "echo in b\n")},
     "a",
     "",
     "in b\n",
     0},
    {"blank_lines_and_labels_skipped_and_ctrl_z_ends",
     {File("T.BAT",
           "\r\n:start\r\n   echo x\r\n\x1a"
           "echo after\r\n")},
     "t",
     "",
     "C:\\>echo x\nx\n",
     0},
    {"status_of_last_line", {File("T.BAT", "@del NOPE.TXT\n")}, "t", "", kFileNotFound, 1},
};

class DosshellBatchTest : public DosshellTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(DosshellBatchTest, RunsLineByLine) {
  const BatchCase& c = GetParam();
  Place(Cwd(), c.files);
  // The probe's stdin report is switched on for every batch case; cases that start no probe are
  // unaffected by it.
  Outcome got = Run(c.line, c.input, true);
  EXPECT_EQ(got.out, c.output);
  EXPECT_EQ(got.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosshellBatchTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// The command line of dosshell itself

TEST_F(DosshellTest, LineSplitOverArgumentsIsJoinedWithBlanks) {
  Place(Cwd(), {Probe("KELPO.EXE")});
  // Calls RunDosshell() directly, since Run() would pass the line as one argument. The small "/c"
  // checks that the switch is taken in either case. The probe in the current directory is found
  // before the installed Kelpo, so the output shows the joined line and not the real program's
  // text.
  Outcome got = RunDosshell(Cwd(), {"/c", "Kelpo", "kq-18.str"}, Path());
  EXPECT_EQ(got.out, "ran dos/KELPO.EXE [kq-18.str]\n");
  EXPECT_EQ(got.status, 0);
}

// Uses a command that would delete a file if it ran, so the unchanged snapshot proves that the
// arguments were not taken as a line. The wording of the message is left open; just the status and
// the files are checked.
TEST_F(DosshellTest, WithoutSlashCNothingRuns) {
  Place(Cwd(), {File("A.TXT", "a")});
  Outcome got = RunDosshell(Cwd(), {"del", "A.TXT"}, Path());
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(Snapshot(Cwd()), std::vector<std::string>{"A.TXT=a"});
}

}  // namespace
