// The drop follows sudo's order: supplementary groups, then the group, then
// the user (the user last, since without root's user id the others could no
// longer change), each checked; then a check that root's user id cannot be
// taken back and that no capability is left. The owner's group is the primary
// group of its line in /etc/passwd (read before any file of the directory),
// else the directory's own group; no supplementary groups are kept, which can
// take nothing from the owner's run in the owner's own directory.
#include "directory_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace dos {
namespace {

// The effective and permitted capability sets, as two 64-bit masks.
struct Capabilities {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
};

bool ReadCapabilities(Capabilities& caps) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  caps.effective = data[0].effective | (std::uint64_t{data[1].effective} << 32);
  caps.permitted = data[0].permitted | (std::uint64_t{data[1].permitted} << 32);
  return true;
}

// Whether this process may pass over the permissions of other users' files.
bool PassesOverPermissions() {
  if (::geteuid() == 0) return true;
  Capabilities caps;
  if (!ReadCapabilities(caps)) return false;
  const std::uint64_t dac = std::uint64_t{1} << CAP_DAC_OVERRIDE;
  return ((caps.effective | caps.permitted) & dac) != 0;
}

// The primary group of `uid` in /etc/passwd, or `otherwise`.
gid_t PrimaryGroup(uid_t uid, gid_t otherwise) {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  while (std::getline(passwd, line)) {
    // name:password:uid:gid:...
    std::size_t a = line.find(':');
    std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    std::size_t c = b == std::string::npos ? b : line.find(':', b + 1);
    std::size_t d = c == std::string::npos ? c : line.find(':', c + 1);
    if (d == std::string::npos) continue;
    const std::string user = line.substr(b + 1, c - b - 1);
    const std::string group = line.substr(c + 1, d - c - 1);
    if (user.empty() || group.empty() ||
        user.find_first_not_of("0123456789") != std::string::npos ||
        group.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (std::strtoul(user.c_str(), nullptr, 10) == uid)
      return static_cast<gid_t>(std::strtoul(group.c_str(), nullptr, 10));
  }
  return otherwise;
}

bool Refuse(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return false;
}

bool StepFailed(const char* program, const char* step, uid_t owner) {
  return Refuse(program, std::string("could not give up this run's rights for those of the "
                                     "directory's owner (user ") +
                             std::to_string(owner) + "): " + step + ": " + std::strerror(errno));
}

bool Drop(const char* program, uid_t uid, gid_t gid) {
  if (::setgroups(0, nullptr) != 0) return StepFailed(program, "setgroups", uid);
  if (::setresgid(gid, gid, gid) != 0) return StepFailed(program, "setresgid", uid);
  if (::setresuid(uid, uid, uid) != 0) return StepFailed(program, "setresuid", uid);

  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  errno = EPERM;
  if (::getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid)
    return StepFailed(program, "getresuid", uid);
  if (::getresgid(&rg, &eg, &sg) != 0 || rg != gid || eg != gid || sg != gid)
    return StepFailed(program, "getresgid", uid);
  gid_t groups[1];
  int count = ::getgroups(0, nullptr);
  if (count > 1 || (count == 1 && (::getgroups(1, groups) != 1 || groups[0] != gid)))
    return StepFailed(program, "getgroups", uid);
  // For good: neither root's user id nor its group comes back, and no
  // capability is left to pass over permissions.
  if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
    errno = EPERM;
    return StepFailed(program, "setuid(0) still allowed", uid);
  }
  if (gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0)) {
    errno = EPERM;
    return StepFailed(program, "setgid(0) still allowed", uid);
  }
  Capabilities caps;
  if (!ReadCapabilities(caps)) return StepFailed(program, "capget", uid);
  if (uid != 0 && (caps.effective | caps.permitted) != 0) {
    errno = EPERM;
    return StepFailed(program, "capabilities kept", uid);
  }
  // The kernel keeps a process that changed its ids from its new user's
  // reach (its /proc entries become root's); with nothing of root's left it
  // is the owner's like any program the owner starts, whose DOSBox must reach
  // the directories it holds open through /proc.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) return StepFailed(program, "prctl", uid);
  return true;
}

}  // namespace

bool ActAsDirectoryOwner(const char* program) {
  if (!PassesOverPermissions()) return true;
  struct stat dir {};
  if (::stat(".", &dir) != 0)
    return Refuse(program,
                  std::string("cannot read the current directory: ") + std::strerror(errno));
  const uid_t self = ::geteuid();
  // A directory of root's, to a caller that is not root but passes over
  // permissions, is no one to become: the check below holds for it as well.
  if (dir.st_uid != self && dir.st_uid != 0)
    return Drop(program, dir.st_uid, PrimaryGroup(dir.st_uid, dir.st_gid));
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(dir.st_mode & 07777));
    return Refuse(program,
                  std::string("refused: this run may pass over file permissions, and the "
                              "current directory's group or others may write to it (mode ") +
                      mode +
                      "), so they could put links there that this run's rights would "
                      "follow; make it writable by its owner alone, or run as an "
                      "ordinary user");
  }
  return true;
}

}  // namespace dos
