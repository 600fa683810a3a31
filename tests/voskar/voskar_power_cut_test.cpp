// A power cut at any point of a run: the DOOM directory on an ext4 image,
// mounted through a loop device with data=ordered, is copied at the moment
// the run is held before each of its commands and once after it ended (what
// the page cache had not written yet is lost, as in a power cut); the copy is
// mounted (its journal replayed) and the next start's key ends the run as an
// uninterrupted one leaves it. Needs root (mount); skipped otherwise.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "safety_fixture.h"

using namespace safetytest;

namespace {

class PowerCut : public Safety {
 protected:
  void SetUp() override {
    Safety::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    if (std::system("command -v mkfs.ext4 >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mkfs.ext4 is not installed";
    image_ = images_ / "doom.img";
    if (!NewImage()) GTEST_SKIP() << "no ext4 image can be made";
  }
  bool NewImage() {
    fs::remove(image_);
    return Sh("truncate -s 64M '" + image_.string() + "' && mkfs.ext4 -q -F '" + image_.string() +
              "'");
  }
  void TearDown() override {
    if (mounted_) Sh("umount '" + mounted_->string() + "'");
  }
  static bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }
  // Mounts the image at the scratch directory, which is then its root.
  void Mount(const fs::path& image, const ScratchDir& d) {
    ASSERT_TRUE(
        Sh("mount -o loop,data=ordered '" + image.string() + "' '" + d.Path().string() + "'"))
        << "no loop device";
    mounted_ = d.Path();
    fs::remove_all(d / "lost+found");
  }
  // A process of the run that has not quite gone (the session's keeper)
  // may hold the directory a moment longer: polled, with a lazy unmount as
  // the last resort, since the next mount is of another image.
  void Unmount() {
    const std::string umount = "umount '" + mounted_->string() + "' 2>/dev/null";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool done = Sh(umount);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      done = Sh(umount);
    }
    if (!done) {
      ASSERT_TRUE(Sh("umount -l '" + mounted_->string() + "'"));
    }
    mounted_.reset();
  }
  // The image as the disk holds it now: the power cut.
  fs::path Cut() {
    fs::path cut = images_ / "cut.img";
    fs::remove(cut);
    EXPECT_TRUE(Sh("cp --sparse=always '" + image_.string() + "' '" + cut.string() + "'"));
    return cut;
  }
  // A demo directory on the image, on the disk; installed first for an
  // un-installation.
  void MakeOnImage(const ScratchDir& d, bool installed) {
    ASSERT_TRUE(NewImage());
    Mount(image_, d);
    MakeDemo(d);
    if (installed) Choose(d, "2");
    ASSERT_TRUE(Sh("sync -f '" + d.Path().string() + "'"));
    ForgetCommands();
  }
  ScratchDir images_;
  fs::path image_;
  std::optional<fs::path> mounted_;
};

TEST_F(PowerCut, EveryPointOfARunEndsWholeAfterTheNextStart) {
  struct Run {
    const char* label;
    bool uninstall;
    int commands;  // 17 for an installation of 1.2, 10 for its un-installation
  } const runs[] = {{"installation", false, 17}, {"un-installation", true, 10}};
  ScratchDir installed, undone;
  MakeDemo(installed);
  MakeDemo(undone);
  Choose(installed, "2");
  Choose(undone, "2");
  Choose(undone, "3");
  for (const Run& run : runs) {
    const char* key = run.uninstall ? "3" : "2";
    const ScratchDir& goal = run.uninstall ? undone : installed;
    // Before each command, and after the run ended (0).
    for (int command = 0; command <= run.commands; ++command) {
      SCOPED_TRACE(std::string(run.label) + ", cut " +
                   (command == 0 ? "after the end" : "before command " + std::to_string(command)));
      ScratchDir d;
      MakeOnImage(d, run.uninstall);
      if (HasFatalFailure()) return;
      fs::path cut;
      if (command == 0) {
        Choose(d, key);
        cut = Cut();
      } else {
        notes_.Write("hold-before", std::to_string(command));
        TmuxSession t(Voskar(d));
        t.WaitForText("4) Quit");
        t.Type(key);
        t.WaitFor([&](const ScreenShot&) { return notes_.Exists("waiting"); }, "the hold", 60s);
        cut = Cut();
        fs::remove(notes_ / "waiting");  // the run goes on to its end
        t.WaitForExit(60s);
      }
      ForgetCommands();
      Unmount();
      Mount(cut, d);
      ScreenShot end = Choose(d, key);
      EXPECT_EQ(Contents(d), Contents(goal)) << end;
      Unmount();
    }
  }
}

}  // namespace
