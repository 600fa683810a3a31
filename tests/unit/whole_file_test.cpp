// Whole files written beside their target and renamed over it: what is at the
// target's name afterwards, and that nothing outside it was touched, whatever
// was there before (a file, a link to a file elsewhere, a dangling link, a
// read-only file, a directory), and with links planted at temporary names.

#include "whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WholeFile, WhatIsAtTheNameIsReplacedAndNothingElseIsTouched) {
  struct Case {
    const char* label;
    std::function<void()> make;  // in the current directory; "elsewhere" is outside
    int error;                   // 0: written
    mode_t mode;                 // of the result when written
  } const cases[] = {
      {"nothing", [] {}, 0, 0644},
      {"a file keeps its mode",
       [] {
         Write("T.BAT", "old");
         ::chmod("T.BAT", 0640);
       },
       0, 0640},
      {"a link to a file elsewhere", [] { fs::create_symlink("../elsewhere/file", "T.BAT"); }, 0,
       0644},
      {"a dangling link", [] { fs::create_symlink("../elsewhere/new", "T.BAT"); }, 0, 0644},
      {"a link to a directory elsewhere", [] { fs::create_symlink("../elsewhere", "T.BAT"); }, 0,
       0644},
      {"a read-only file",
       [] {
         Write("T.BAT", "old");
         ::chmod("T.BAT", 0444);
       },
       EACCES, 0},
      {"a directory", [] { fs::create_directory("T.BAT"); }, EISDIR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ScratchCurrentDir root;
    fs::create_directory("elsewhere");
    Write("elsewhere/file", "precious");
    ::chmod("elsewhere/file", 0600);
    fs::create_directory("doom");
    fs::current_path("doom");
    ::umask(022);
    c.make();
    // Links at the names a temporary could have had once.
    fs::create_symlink("../elsewhere/file", ".~T.BAT.tmp");
    fs::create_symlink("../elsewhere/planted", ".~T.BAT.~vkXXXXXX");
    std::string before = fs::is_regular_file(fs::symlink_status("T.BAT")) ? Read("T.BAT") : "";

    EXPECT_EQ(dos::WriteWholeFile("T.BAT", "new bytes"), c.error);
    if (c.error == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("T.BAT")));
      EXPECT_EQ(Read("T.BAT"), "new bytes");
      EXPECT_EQ(ModeOf("T.BAT"), c.mode);
    } else if (fs::is_regular_file(fs::symlink_status("T.BAT"))) {
      EXPECT_EQ(Read("T.BAT"), before);
    }
    EXPECT_EQ(Read("../elsewhere/file"), "precious");
    EXPECT_EQ(ModeOf("../elsewhere/file"), 0600u);
    EXPECT_FALSE(fs::exists("../elsewhere/new"));
    EXPECT_FALSE(fs::exists("../elsewhere/planted"));
    // Nothing is left beside the target but what was planted.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(".")) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 3);
    fs::current_path(root.Path().string());
  }
}

// The new file keeps the old one's owner and group, and never gives more than
// the old one had: set-user-ID, set-group-ID and sticky stay only with the
// owner and group they belonged to. Root keeps them by giving the new file
// the old owner; a writer that cannot (here a user writing over a
// group-writable file of root's) drops them and keeps the plain bits.
TEST(WholeFile, SpecialModeBitsStayOnlyWithTheirOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  constexpr uid_t kOther = 65534;  // nobody
  struct Case {
    const char* label;
    uid_t file_uid, file_gid;
    mode_t mode;
    uid_t writer;  // its uid and gid
    uid_t want_uid, want_gid;
    mode_t want_mode;
  } const cases[] = {
      {"root over a setuid file of another user", kOther, kOther, 04755, 0, kOther, kOther, 04755},
      {"root over a setgid file of another group", 0, kOther, 02755, 0, 0, kOther, 02755},
      {"root over its own setuid file", 0, 0, 04755, 0, 0, 0, 04755},
      {"root over a plain file of another user", kOther, kOther, 0640, 0, kOther, kOther, 0640},
      {"a user over a setuid, setgid file of root's", 0, kOther, 06775, kOther, kOther, kOther,
       0775},
      {"a user over a sticky file of root's", 0, kOther, 01664, kOther, kOther, kOther, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ScratchCurrentDir root;
    ::chmod(".", 0711);  // the writer reaches the DOOM directory inside
    fs::create_directory("doom");
    ::chmod("doom", 0777);
    fs::current_path("doom");
    Write("DOOM.EXE", "old");
    ASSERT_EQ(::chown("DOOM.EXE", c.file_uid, c.file_gid), 0);
    ASSERT_EQ(::chmod("DOOM.EXE", c.mode), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.writer != 0 && (::setgid(c.writer) != 0 || ::setuid(c.writer) != 0)) _exit(2);
      _exit(dos::WriteWholeFile("DOOM.EXE", "new bytes") == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    ASSERT_EQ(::lstat("DOOM.EXE", &st), 0);
    EXPECT_EQ(Read("DOOM.EXE"), "new bytes");
    EXPECT_EQ(st.st_mode & 07777, c.want_mode);
    EXPECT_EQ(st.st_uid, c.want_uid);
    EXPECT_EQ(st.st_gid, c.want_gid);
    fs::current_path(root.Path());
  }
}

TEST(WholeFile, AnAbandonedFileLeavesTheTargetAsItWas) {
  testsupport::ScratchCurrentDir root;
  Write("T.BAT", "old");
  {
    dos::WholeFile f;
    ASSERT_EQ(f.Begin("T.BAT", true), 0);
    ASSERT_EQ(::write(f.fd(), "half", 4), 4);
  }
  EXPECT_EQ(Read("T.BAT"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// A journal's file is only ever added to: the open takes an existing file of
// its own and nothing else, and whatever it refuses is left as it was.
TEST(AppendingFile, AddsToAFileOfItsOwnAndRefusesEverythingElse) {
  struct Case {
    const char* label;
    std::function<void()> make;  // "J.RUN" in the current directory
    int error;                   // of the open; 0: it adds
  } const cases[] = {
      {"a file", [] { Write("J.RUN", "INSTALL\r\n"); }, 0},
      {"nothing", [] {}, ENOENT},
      {"a link to a file elsewhere", [] { fs::create_symlink("../elsewhere/file", "J.RUN"); },
       ELOOP},
      {"a dangling link", [] { fs::create_symlink("../elsewhere/new", "J.RUN"); }, ELOOP},
      {"a directory", [] { fs::create_directory("J.RUN"); }, EISDIR},
      {"a FIFO nobody reads (the open does not wait)", [] { ::mkfifo("J.RUN", 0644); }, ENXIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ScratchCurrentDir root;
    fs::create_directory("elsewhere");
    Write("elsewhere/file", "theirs");
    fs::create_directory("here");
    fs::current_path("here");
    c.make();
    dos::AppendingFile f;
    EXPECT_EQ(f.Open("J.RUN"), c.error);
    EXPECT_EQ(f.IsOpen(), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(f.Add("STARTED A\r\n"), 0);
      EXPECT_EQ(f.Add("PROVEN A\r\n"), 0);
      EXPECT_EQ(f.Sync(), 0);
      f.Close();
      EXPECT_EQ(Read("J.RUN"), "INSTALL\r\nSTARTED A\r\nPROVEN A\r\n");
    } else {
      EXPECT_EQ(f.Add("STARTED A\r\n"), EBADF);
      EXPECT_EQ(f.Sync(), EBADF);
    }
    EXPECT_EQ(Read("../elsewhere/file"), "theirs");
    EXPECT_FALSE(fs::exists("../elsewhere/new"));
    EXPECT_EQ(fs::exists(fs::symlink_status("J.RUN")), c.error != ENOENT);
    fs::current_path(root.Path());
  }
}

// What another writer put at the end meanwhile stays: each addition goes
// after it, never over it.
TEST(AppendingFile, AnAdditionGoesAfterWhatIsThereNow) {
  testsupport::ScratchCurrentDir root;
  Write("J.RUN", "one\r\n");
  dos::AppendingFile f;
  ASSERT_EQ(f.Open("J.RUN"), 0);
  ASSERT_EQ(f.Add("two\r\n"), 0);
  std::ofstream(fs::path("J.RUN"), std::ios::binary | std::ios::app) << "three\r\n";
  ASSERT_EQ(f.Add("four\r\n"), 0);
  f.Close();
  EXPECT_EQ(Read("J.RUN"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

}  // namespace
