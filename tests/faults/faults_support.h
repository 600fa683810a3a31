// What the fault tests share: DOOM files and string tables to break things
// with, files that cannot be written, a small full disk, and a shell on the
// pane that watches how a program leaves the terminal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doom_fixture.h"
#include "noise_bytes.h"
#include "tmux_session.h"

namespace faults {

// Test names for a table of cases, from each case's label.
template <typename Case>
std::string LabelOf(const ::testing::TestParamInfo<Case>& param) {
  return param.param.label;
}

inline const std::string kKelpo = voskartest::Bin("kelpo");
inline const std::string kVoskar = voskartest::Bin("voskar");

// A DOOM 1.2 executable of 720000 bytes that both programs recognise, with
// pseudo-random bytes wherever the probes do not look.
inline std::string Doom12Exe() {
  std::string exe = voskartest::Executable(1), noise = ptytest::NoiseBytes(exe.size());
  for (std::size_t i = 0; i < exe.size(); ++i)
    if (exe[i] == '\0') exe[i] = noise[i] == 'F' || noise[i] == 'f' ? 'x' : noise[i];
  return exe;
}

// A string table as KelpoTab writes it.
struct Rec {
  std::int64_t position;
  std::string data;
};
inline std::string Table(const std::vector<Rec>& records) {
  std::string t = "Kelpo Ver1.0 String Table\r\n" + std::to_string(records.size()) + "\r\n";
  for (const Rec& r : records)
    t += "##," + std::to_string(r.position) + "," + std::to_string(r.data.size()) + "\r\n" +
         r.data + "\r\n";
  return t;
}

// Runs a shell line outside the pane; its exit status, or -1.
inline int Shell(const std::string& line) {
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether this machine lets a test mount a small tmpfs of its own (root, and a
// mount namespace of its own through unshare).
inline bool CanMountTmpfs() {
  static const bool can = [] {
    ptytest::ScratchDir d;
    std::filesystem::create_directory(d / "disk");
    return Shell("unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs " +
                 (d / "disk").string() + "' >/dev/null 2>&1") == 0;
  }();
  return can;
}

// A program run on the pane with its DOOM directory on a tmpfs of `size`
// (mount's size option, "900k"), in a mount namespace of its own: the files of
// dir/files are copied onto the small disk, which is then filled up when
// `fill` is set, and the program runs there; afterwards what it left on the
// disk is copied to dir/after, for the test to read. argv[0] is the program.
// With `leave_free`, the filled disk is given back that many bytes (to the
// page below).
inline ptytest::Program OnSmallDisk(const ptytest::ScratchDir& dir, const std::string& size,
                                    bool fill, const std::vector<std::string>& argv,
                                    std::int64_t leave_free = 0) {
  std::string script =
      "d=$1; shift; mkdir -p \"$d/disk\" \"$d/after\" && "
      "mount -t tmpfs -o size=" +
      size +
      " tmpfs \"$d/disk\" && cp -a \"$d/files/.\" \"$d/disk/\" && cd \"$d/disk\" || exit 99\n" +
      (fill ? "dd if=/dev/zero of=\"$d/disk/FILL\" bs=4096 2>/dev/null\n" : "") +
      (leave_free > 0 ? "truncate -s -" + std::to_string(leave_free) + " \"$d/disk/FILL\"\n"
                      : std::string()) +
      "\"$@\"\n"
      "s=$?\n"
      "rm -f \"$d/disk/FILL\"; cp -a \"$d/disk/.\" \"$d/after/\"\n"
      "exit $s\n";
  std::vector<std::string> all = {"unshare", "-m", "--propagation",    "private", "/bin/sh", "-c",
                                  script,    "sh", dir.Path().string()};
  all.insert(all.end(), argv.begin(), argv.end());
  return ptytest::Program(all);
}

// argv run so that the program is held at its `write`-th write to standard
// output and `note` is created then, holding its process id (hold_write.cpp).
inline std::vector<std::string> HeldAtWrite(int write, const std::filesystem::path& note,
                                            std::vector<std::string> argv) {
  std::vector<std::string> all = {HOLD_WRITE_PROGRAM, std::to_string(write), note.string()};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

}  // namespace faults
