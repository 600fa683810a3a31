// Whose rights a run works with: root in a user's DOOM directory works as
// that user, root in a directory of its own that others may write is turned
// away, ordinary users are left as they are. Run as root; ordinary users are
// played with setpriv.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "doom_fixture.h"
#include "support/run.h"
#include "tmux_session.h"

namespace fs = std::filesystem;
using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using voskartest::Bin;

namespace {

constexpr uid_t kUser = 4242;   // the directory's owner, no line in /etc/passwd
constexpr uid_t kOther = 4243;  // another ordinary user

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Owner& o) {
  return os << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

Owner OwnerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

void GiveTo(const fs::path& dir, uid_t uid, mode_t mode) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
  ASSERT_EQ(::chown(dir.c_str(), uid, uid), 0);
  ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

// The command line that runs `argv` as `uid` (0: as root, as it is), with
// the right to pass over file permissions when `passes_over`.
std::vector<std::string> As(uid_t uid, std::vector<std::string> argv, bool passes_over = false) {
  if (uid == 0) return argv;
  std::vector<std::string> line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups"};
  if (passes_over)
    line.insert(line.end(), {"--inh-caps=+dac_override", "--ambient-caps=+dac_override"});
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

std::string StagePath() {
  return std::string(VOSKAR_STAGE_BIN) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
}

}  // namespace

// Each program, started in a directory of its case, either works with the
// rights the case gives (seen in the owner of a file its run makes) or is
// refused with why and makes nothing.
TEST(DirectoryOwner, EachProgramWorksAsTheOwnerOrIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as other users";
  struct Case {
    const char* name;
    uid_t caller;
    bool passes_over;  // a caller other than root with CAP_DAC_OVERRIDE
    uid_t owner;
    mode_t mode;
    const char* refused;  // what the refusal says, or nothing when the run works
    uid_t works_as;
  };
  const char* const kShared =
      "refused: this run may pass over file permissions, and the current "
      "directory's group or others may write to it (mode ";
  const char* const kCannotBecome =
      "could not give up this run's rights for those of the directory's owner (user 4243): "
      "setgroups: Operation not permitted";
  const Case kCases[] = {
      {"root in a user's directory", 0, false, kUser, 0755, nullptr, kUser},
      {"root in a user's directory others may write", 0, false, kUser, 0777, nullptr, kUser},
      {"root in its own directory", 0, false, 0, 0755, nullptr, 0},
      {"root in its own directory its group may write", 0, false, 0, 0775, kShared, 0},
      {"root in its own directory anyone may write, sticky", 0, false, 0, 01777, kShared, 0},
      {"a user in a shared directory of its own", kUser, false, kUser, 0775, nullptr, kUser},
      {"a user in another user's shared directory", kUser, false, kOther, 0777, nullptr, kUser},
      {"a user who passes over permissions, in another's directory", kUser, true, kOther, 0755,
       kCannotBecome, 0},
      {"a user who passes over permissions, in a shared directory of its own", kUser, true, kUser,
       0775, kShared, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // dosshell: a file made by a host program it runs.
    {
      ScratchDir d;
      GiveTo(d.Path(), c.owner, c.mode);
      testsupport::Process p;
      p.argv = As(c.caller, {Bin("dosshell"), "/C", "touch MADE.TXT"}, c.passes_over);
      p.dir = d.Path();
      testsupport::RunResult r = testsupport::RunProcess(p);
      if (c.refused) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(std::string("dosshell: ") + c.refused, 0), 0u) << r.err;
        if (c.refused == kShared) {
          EXPECT_NE(r.err.find(std::string(c.mode & 01000 ? "1777" : "0775") + ")"),
                    std::string::npos)
              << r.err;
        }
        EXPECT_FALSE(d.Exists("MADE.TXT"));
      } else {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(OwnerOf(d / "MADE.TXT").uid, c.works_as);
        EXPECT_EQ(OwnerOf(d / "MADE.TXT").gid, c.works_as);
      }
    }
    // kelpo and voskar: the refusal comes before anything, on standard error.
    if (c.refused) {
      for (const char* program : {"kelpo", "voskar"}) {
        SCOPED_TRACE(program);
        ScratchDir d;
        voskartest::DoomDir{}.MakeIn(d);
        GiveTo(d.Path(), c.owner, c.mode);
        const std::vector<std::string> before = d.Names();
        testsupport::Process p;
        std::vector<std::string> argv = {Bin(program), "KQ-30.TXT"};
        if (std::string(program) == "voskar") argv.pop_back();
        p.argv = As(c.caller, argv, c.passes_over);
        p.dir = d.Path();
        testsupport::RunResult r = testsupport::RunProcess(p);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string(program) + ": " + c.refused, 0), 0u) << r.err;
        EXPECT_EQ(d.Names(), before);
      }
    }
  }
}

// Root installs and un-installs in a user's demo directory: every file keeps
// its owner, group and mode, the new ones are the user's, and the user's own
// next installation works.
TEST(DirectoryOwner, RootsRoundTripInAUsersDirectoryLeavesItTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root in another user's directory";
  ScratchDir d;
  std::string make = Bin("mkdemo") + " '" + d.Path().string() + "' --doom 1.2 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  GiveTo(d.Path(), kUser, 0755);
  std::map<std::string, Owner> before;
  for (const std::string& name : d.Names()) before[name] = OwnerOf(d / name);

  auto choose = [&](uid_t caller, const char* key, const char* done) {
    TmuxSession t(Program(As(caller, {Bin("voskar")}))
                      .In(d.Path())
                      .Unset("COMSPEC")
                      .Env("PATH", StagePath()));
    t.WaitForText("4) Quit");
    t.Type(key);
    ScreenShot end = t.WaitForExit(std::chrono::seconds(60));
    EXPECT_EQ(end.ExitStatus(), 0) << end.Dump();
    EXPECT_TRUE(end.Contains(done)) << end.Dump();
  };
  choose(0, "2", "of its files");
  for (const std::string& name : d.Names()) EXPECT_EQ(OwnerOf(d / name).uid, kUser) << name;
  choose(0, "3", "Voskar TC should now be un-installed");

  for (const std::string& name : d.Names()) {
    SCOPED_TRACE(name);
    if (before.count(name) != 0) {
      EXPECT_EQ(OwnerOf(d / name), before[name]);
    } else {
      EXPECT_EQ(OwnerOf(d / name).uid, kUser);
      EXPECT_EQ(OwnerOf(d / name).gid, kUser);
    }
  }
  EXPECT_EQ(OwnerOf(d.Path()), (Owner{kUser, kUser, 0755}));
  choose(kUser, "2", "of its files");
}
