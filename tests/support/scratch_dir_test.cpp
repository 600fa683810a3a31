// The tests' scratch directories.

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

TEST(ScratchDirTest, WritesReadsListsAndCleansUp) {
  std::filesystem::path where;
  {
    ScratchDir d;
    where = d.Path();
    // The explicit length 3 keeps the zero byte and what follows it; the plain literal would end
    // after "x".
    d.Write("b.bin", std::string("x\0y", 3));
    d.Write("a.txt", "");
    EXPECT_EQ(d.Read("b.bin"), std::string("x\0y", 3));
    EXPECT_TRUE(d.Exists("a.txt"));
    EXPECT_FALSE(d.Exists("A.TXT"));
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_THROW(d.Read("missing"), std::runtime_error);
  }
  // The path was copied out of d, which is gone by now together with the two files in it.
  EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(ScratchDirTest, CurrentDirIsTheScratchDirWhileItLives) {
  std::filesystem::path before = std::filesystem::current_path();
  {
    ScratchCurrentDir d;
    EXPECT_EQ(std::filesystem::current_path(), d.Path());
    // "VK" and six random characters make the eight that a DOS name can hold.
    EXPECT_EQ(d.Name().size(), 8u);
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace testsupport
