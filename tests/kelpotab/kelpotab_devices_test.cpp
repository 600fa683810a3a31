// kelpotab's tables written onto what root may find at their names: device
// nodes made for the test, pipes, another user's files with attributes. Run
// as root; skipped otherwise.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run.h"
#include "scratch_dir.h"

using testsupport::Run;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::string kHeader = "Kelpo Ver1.0 String Table\r\n";

// An access ACL in the kernel's form: the owner may read and write, user
// 4243 and the group may read, others nothing (mode 0640).
std::string Acl() {
  std::string acl;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    u32(tag | (std::uint32_t{perm} << 16));
    u32(id);
  };
  u32(2);                      // version
  entry(0x01, 6, 0xFFFFFFFF);  // owner
  entry(0x02, 4, 4243);        // user 4243
  entry(0x04, 4, 0xFFFFFFFF);  // group
  entry(0x10, 4, 0xFFFFFFFF);  // mask
  entry(0x20, 0, 0xFFFFFFFF);  // others
  return acl;
}

RunResult Kelpotab(const ScratchDir& dir, const std::vector<std::string>& args) {
  return Run("kelpotab", args, dir.Path());
}

}  // namespace

// What is at a table's name decides how it is written: a device or a pipe,
// or a link to one, is written through and stays what it was; a file is
// replaced and keeps its owner, mode and user.* extended attributes.
TEST(KelpotabMake, WritesThroughDevicesAndPipesAndKeepsAFilesAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node and give files away";
  constexpr uid_t kUser = 4242;
  struct Case {
    const char* label;
    std::function<void(const ScratchDir&)> make;  // of "T.STR"
    mode_t type;                                  // of what is at "T.STR" afterwards
  } const cases[] = {
      {"a null device made for the test",
       [](const ScratchDir& d) {
         ASSERT_EQ(::mknod((d / "T.STR").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
       },
       S_IFCHR},
      {"a link to that device",
       [](const ScratchDir& d) {
         ASSERT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         std::filesystem::create_symlink("null", d / "T.STR");
       },
       S_IFLNK},
      {"a pipe", [](const ScratchDir& d) { ASSERT_EQ(::mkfifo((d / "T.STR").c_str(), 0644), 0); },
       S_IFIFO},
      {"a file of another user's with an extended attribute and an ACL",
       [](const ScratchDir& d) {
         d.Write("T.STR", "old");
         ASSERT_EQ(::chown((d / "T.STR").c_str(), kUser, kUser), 0);
         ASSERT_EQ(::chmod((d / "T.STR").c_str(), 0640), 0);
         ASSERT_EQ(::setxattr((d / "T.STR").c_str(), "user.origin", "kq", 2, 0), 0);
         const std::string acl = Acl();
         ASSERT_EQ(::setxattr((d / "T.STR").c_str(), "system.posix_acl_access", acl.data(),
                              acl.size(), 0),
                   0);
       },
       S_IFREG},
  };
  std::string original(2000, 'o'), modified = original;
  modified.replace(990, 2, "AB");
  const std::string table = kHeader + "1\r\n##,991,2\r\nAB\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.Write("A.EXE", original);
    dir.Write("B.EXE", modified);
    c.make(dir);
    // A pipe's other end is held open before kelpotab starts, so that its
    // open for writing finds a reader, and its bytes, which fit the pipe's
    // buffer, are read once it has ended.
    std::string piped;
    int fifo = -1;
    if (c.type == S_IFIFO) {
      fifo = ::open((dir / "T.STR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fifo, 0);
    }
    RunResult made = Kelpotab(dir, {"make", "A.EXE", "B.EXE", "T.STR"});
    if (fifo >= 0) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fifo, buf, sizeof buf)) > 0;)
        piped.append(buf, static_cast<std::size_t>(n));
      ::close(fifo);
    }
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "T.STR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    if (c.type == S_IFLNK) {
      ASSERT_EQ(::lstat((dir / "null").c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    if (c.type == S_IFIFO) {
      EXPECT_EQ(piped, table);
    }
    if (c.type == S_IFREG) {
      EXPECT_EQ(dir.Read("T.STR"), table);
      EXPECT_EQ(st.st_uid, kUser);
      EXPECT_EQ(st.st_gid, kUser);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      char value[8] = {};
      EXPECT_EQ(::getxattr((dir / "T.STR").c_str(), "user.origin", value, sizeof value), 2);
      EXPECT_EQ(std::string(value), "kq");
      char acl[64] = {};
      ssize_t n = ::getxattr((dir / "T.STR").c_str(), "system.posix_acl_access", acl, sizeof acl);
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(acl, static_cast<std::size_t>(n)), Acl());
    }
    // Nothing was left beside it.
    for (const std::string& name : dir.Names()) EXPECT_NE(name.rfind(".~", 0), 0u) << name;
  }
}
