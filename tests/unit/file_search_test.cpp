// FindFirstName over a directory of host files: only regular files with 8.3
// names are seen, and they are named in capitals.

#include "file_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"
#include "support.h"

using dos::FindFirstName;
using testsupport::WriteFile;
using unit::ErrorOf;
using unit::Printable;
using namespace std::string_literals;

namespace {

// Looks up names in a small directory that is built anew for each test of the fixture. It mixes
// plain files with directories, links and a name too long for DOS, so a search has both things to
// find and things to pass over. A search without a match gives an empty text, while a bad name or
// another drive raises a numbered error, and the tests keep these two outcomes apart.
class Search : public ::testing::Test {
 protected:
  // The scratch directory is a member and so exists before SetUp runs, which is why these relative
  // names land in it.
  void SetUp() override {
    WriteFile("doom.exe", "x");
    WriteFile("kq-2.wad", "x");
    std::filesystem::create_directory("KQ-1.WAD");
    std::filesystem::create_directory("realdir");
    // The two links differ in what they lead to: LINKDIR reaches a directory and is never found,
    // while link.exe reaches a regular file and counts as one.
    ASSERT_EQ(::symlink("realdir", "LINKDIR"), 0);
    ASSERT_EQ(::symlink("doom.exe", "link.exe"), 0);
    WriteFile("longfilename.txt", "x");
    // The lookup of "abcdefghij", without a dot, has to find this file: the letters after the
    // eighth are taken as the extension.
    WriteFile("abcdefgh.ij", "x");
    WriteFile("readme", "x");
    std::filesystem::create_directory("Sub");
    WriteFile("Sub/File.Txt", "x");
  }
  testsupport::ScratchCurrentDir dir_;
};

TEST_F(Search, FindsRegularFilesUnderTheirCapitalDosNames) {
  struct Case {
    std::string path;
    std::string found;
  } const cases[] = {
      {"DOOM.EXE", "DOOM.EXE"},
      {"doom.exe", "DOOM.EXE"},
      {"Doom.Exe", "DOOM.EXE"},
      {"DOOM.EXE   ", "DOOM.EXE"},
      {"DOOM.EXE\0"s, "DOOM.EXE"},
      {"C:DOOM.EXE", "DOOM.EXE"},
      {"kq-2.wad", "KQ-2.WAD"},
      {"readme", "README"},
      {"abcdefghij", "ABCDEFGH.IJ"},
      {"sub\\file.txt", "FILE.TXT"},
      {"SUB/FILE.TXT", "FILE.TXT"},
      {"\\tmp\\" + dir_.Name() + "\\doom.exe", "DOOM.EXE"},
      // not there, or not visible from DOS
      {"DOOMEXE.EXE", ""},
      {"DOOM.EX", ""},
      {"DOOM", ""},
      {"KQ-1.WAD", ""},
      {"realdir", ""},
      {"LINKDIR", ""},
      {"SUB", ""},
      {"longfilename.txt", ""},
      {"LONGFILE.TXT", ""},
      {"NODIR\\DOOM.EXE", ""},
      {"DOOM.EXE\\X.TXT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.path));
    std::string got;
    // An empty result alone could hide a fault, so the call must also end without an error.
    ASSERT_EQ(ErrorOf([&] { got = FindFirstName(c.path); }), 0);
    EXPECT_EQ(got, c.found);
  }
}

TEST_F(Search, WildcardsFindOnlyMatchingRegularFiles) {
  // Each of these patterns fits at most one visible file, so the results do not depend on the
  // order of the directory.
  struct Case {
    const char* path;
    std::string found;
  } const cases[] = {
      {"KQ-*.WAD", "KQ-2.WAD"},  // the directory KQ-1.WAD comes first and is passed over
      {"kq-?.wad", "KQ-2.WAD"},
      {"*.WAD", "KQ-2.WAD"},
      {"DOOM.?XE", "DOOM.EXE"},
      {"DOO?.EXE", "DOOM.EXE"},
      {"D*.EXE", "DOOM.EXE"},
      {"README.*", "README"},
      {"*", "README"},  // no extension; LINKDIR is a directory
      {"SUB\\*.*", "FILE.TXT"},
      {"SUB\\*.T?T", "FILE.TXT"},
      {"*.TXT", ""},  // longfilename.txt has no DOS name
      {"D?.EXE", ""},
      {"KQ-1.*", ""},
      {"NODIR\\*.*", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFirstName(c.path), c.found) << c.path;
  // Several files fit this pattern and the test sets no order among them, so any visible one in
  // this directory is accepted. FILE.TXT is left out because it lies in Sub.
  std::string any = FindFirstName("*.*");
  EXPECT_TRUE(any == "DOOM.EXE" || any == "KQ-2.WAD" || any == "ABCDEFGH.IJ" || any == "README" ||
              any == "LINK.EXE")
      << any;
}

TEST_F(Search, BadNamesAndOtherDrivesAreErrors) {
  // A leading blank is refused, although trailing ones are accepted in the first test. Drives
  // other than C: give 68, even with a wildcard.
  struct Case {
    const char* path;
    int error;
  } const cases[] = {
      {"A+B.EXE", 64}, {"A,B", 64}, {"DOOM;1", 64},     {"X\x01.EXE", 64}, {" DOOM.EXE", 64},
      {"A.B.C", 64},   {"<*>", 64}, {"D:DOOM.EXE", 68}, {"e:*.*", 68},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { FindFirstName(c.path); }), c.error) << c.path;
}

TEST(SearchEmpty, AnEmptyOrMissingDirectoryFindsNothing) {
  testsupport::ScratchCurrentDir dir;
  EXPECT_EQ(FindFirstName("*.*"), "");
  EXPECT_EQ(FindFirstName("DOOM.EXE"), "");
  // A missing directory is simply no match here, while opening a file in one gives error 76.
  EXPECT_EQ(FindFirstName("\\NOSUCHDI\\*.*"), "");
}

}  // namespace
