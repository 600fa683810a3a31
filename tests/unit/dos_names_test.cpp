// DOS file names on the host: normalisation, the DOS form of host names,
// wildcards, and finding files whatever the letter case they are stored in.

#include "dos_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_path.h"
#include "scratch_dir.h"
#include "support.h"

using dos::DosFormOf;
using dos::DosWildcardMatch;
using dos::DropDirectoryIndex;
using dos::FindHostEntry;
using dos::HostEntriesOf;
using dos::ListDirectory;
using dos::NoteEntryRemoved;
using dos::NoteEntryRenamed;
using dos::ParseDosPath;
using dos::ResolveFile;
using testsupport::WriteFile;
using unit::ErrorOf;
using unit::Printable;
using namespace std::string_literals;

namespace {

using Dirs = std::vector<std::string>;

// Parsing changes a name to fit 8.3 instead of refusing it for its length. Without a dot, the
// characters after the eighth become the extension and those after the eleventh are dropped, so
// "longdirname" is LONGDIRN.AME; with a dot, each side is cut by itself. Blanks and zero bytes at
// the end go, in any mixture. "C:" leaves no trace and does not make a path absolute, and ".." is
// kept as a directory, not worked out.
TEST(ParseDosPath, NormalisesAsDosDoes) {
  struct Case {
    std::string path;
    bool absolute;
    Dirs dirs;
    std::string name;
  } const cases[] = {
      {"doom.exe", false, {}, "DOOM.EXE"},
      {"Doom.Exe", false, {}, "DOOM.EXE"},
      {"DOOM.EXE   ", false, {}, "DOOM.EXE"},
      {"DOOM.EXE\0\0"s, false, {}, "DOOM.EXE"},
      {"doom.exe \0 \0"s, false, {}, "DOOM.EXE"},
      {"abcdefgh", false, {}, "ABCDEFGH"},
      {"abcdefghij", false, {}, "ABCDEFGH.IJ"},
      {"abcdefghijklm", false, {}, "ABCDEFGH.IJK"},
      {"kq-18.strx", false, {}, "KQ-18.STR"},
      {"a.b", false, {}, "A.B"},
      {"DOOM.", false, {}, "DOOM"},
      {"c:doom.exe", false, {}, "DOOM.EXE"},
      {"C:\\DOOM\\DOOM.EXE", true, {"DOOM"}, "DOOM.EXE"},
      {"\\doom.exe", true, {}, "DOOM.EXE"},
      {"/doom.exe", true, {}, "DOOM.EXE"},
      {"sub/dir\\file.txt", false, {"SUB", "DIR"}, "FILE.TXT"},
      {"..\\doom.exe", false, {".."}, "DOOM.EXE"},
      {"longdirname\\x", false, {"LONGDIRN.AME"}, "X"},
      {"~$a_b!#.%&@", false, {}, "~$A_B!#.%&@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.path));
    dos::DosPath p;
    // ErrorOf gives 0 when nothing was raised. A failure here ends the whole test, as p would hold
    // nothing worth comparing.
    ASSERT_EQ(ErrorOf([&] { p = ParseDosPath(c.path, false); }), 0);
    EXPECT_EQ(p.absolute, c.absolute);
    EXPECT_EQ(p.dirs, c.dirs);
    EXPECT_EQ(p.name, c.name);
  }
}

TEST(ParseDosPath, RefusesBadNamesAndOtherDrives) {
  struct Case {
    std::string path;
    int error;
  } const cases[] = {
      {"A\x01.TXT", 64},   {"A\tB", 64},        {"\x1f", 64},
      {"A\"B", 64},        {"A+B", 64},         {"A,B", 64},
      {"AB:C", 64},        {"A;B", 64},         {"A<B", 64},
      {"A=B", 64},         {"A>B", 64},         {"A[B", 64},
      {"A]B", 64},         {"A|B", 64},         {" DOOM.EXE", 64},
      {"SUB\\ X.TXT", 64}, {" SUB\\X.TXT", 64}, {"A.B.C", 64},
      {"A..B", 64},        {"SUB.X.Y\\A", 64},  {"", 64},
      {"SUB+\\X", 64},     {"KQ-*.WAD", 64},    {"DOOM?.EXE", 64},
      {"D:DOOM.EXE", 68},  {"d:\\x", 68},       {"A:X", 68},
      {"Z:", 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.path));
    // A drive the host has is no error (Windows: Wine has D: and Z:).
    if (c.error == 68 && dos::DriveRoot(c.path[0])) continue;
    EXPECT_EQ(ErrorOf([&] { ParseDosPath(c.path, false); }), c.error);
  }
}

// The flag alone decides: "KQ-*.WAD" is error 64 in the test above, where it is false.
TEST(ParseDosPath, TakesWildcardsOnlyWhenAllowed) {
  EXPECT_EQ(ParseDosPath("kq-*.wad", true).name, "KQ-*.WAD");
  EXPECT_EQ(ParseDosPath("doom?.*", true).name, "DOOM?.*");
}

TEST(DosFormOf, NamesVisibleFromDos) {
  struct Case {
    const char* host;
    std::optional<std::string> dos;
  } const cases[] = {
      {"doom.exe", "DOOM.EXE"},
      {"Doom.Exe", "DOOM.EXE"},
      {"KQ-1.WAD", "KQ-1.WAD"},
      {"readme", "README"},
      {"abcdefgh.ijk", "ABCDEFGH.IJK"},
      {"abcdefgh.ijkl", std::nullopt},
      {"a\x7f", "A\x7f"},
      {"a_b~1.t-x", "A_B~1.T-X"},
      {"abcdefghi", std::nullopt},
      {"longfilename.txt", std::nullopt},
      {"file.text", std::nullopt},
      {"a.b.c", std::nullopt},
      {".hidden", std::nullopt},
      {"name.", std::nullopt},
      {"with space", std::nullopt},
      {"a+b", std::nullopt},
      {"a,b", std::nullopt},
      {"a;b", std::nullopt},
      {"a[b", std::nullopt},
      {"a\\b", std::nullopt},
      {"x*", std::nullopt},
      {"q?", std::nullopt},
      {"a\x01", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DosFormOf(c.host), c.dos) << Printable(c.host);
}

// The results are those of comparing eleven places, eight for the name and three for the
// extension, with blanks filling the unused ones. "?" matches a blank too, so "DOOM?.EXE" finds
// DOOM.EXE, while "DO?.EXE" does not, having a blank where the name has its M. "*" fills the rest
// of its own part with "?" and what follows it there is ignored, so "D*X.EXE" matches DOOM.EXE. A
// lone "*" leaves the extension blank and finds only names without one.
TEST(DosWildcardMatch, ElevenCharacterRule) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } const cases[] = {
      {"KQ-*.WAD", "KQ-1.WAD", true},  {"KQ-*.WAD", "KQ-12.WAD", true},
      {"KQ-*.WAD", "KQ-.WAD", true},   {"KQ-*.WAD", "KQ1.WAD", false},
      {"KQ-*.WAD", "KQ-1.WAX", false}, {"KQ-*.WAD", "KQ-1", false},
      {"*.*", "README", true},         {"*.*", "DOOM.EXE", true},
      {"*", "README", true},           {"*", "DOOM.EXE", false},
      {"*.", "README", true},          {"README", "README", true},
      {"README", "README.TXT", false}, {"README", "READ", false},
      {"README.*", "README", true},    {"README.*", "README.TXT", true},
      {"DOOM.EXE", "DOOM.EXE", true},  {"DOOM.EXE", "DOOM.EX", false},
      {"DOO?.EXE", "DOOM.EXE", true},  {"DOOM?.EXE", "DOOM.EXE", true},
      {"DO?.EXE", "DOOM.EXE", false},  {"?.EXE", "DOOM.EXE", false},
      {"????????.???", "A.B", true},   {"*.EX?", "DOOM.EX", true},
      {"*.EX?", "DOOM.EXE", true},     {"D*X.EXE", "DOOM.EXE", true},
      {"*.E*", "DOOM.EXE", true},      {"*.E*", "README", false},
      {"*.WAD", "KQ-1.WAD", true},     {"*.WAD", "KQ-1.WA", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// Files stored in any letter case are found under their DOS names.
class HostFiles : public ::testing::Test {
 protected:
  // Each test gets a new fixture, so the relative names below start from an empty directory, which
  // goes away after the test.
  testsupport::ScratchCurrentDir dir_;
};

// Parts that exist come back as the host spells them; a last part that does not exist comes back
// in its DOS form, ready to be created. Relative results start with "./" and absolute ones at the
// root. A long name counts as found only when it matches in full apart from case:
// "longfilenamx.txt" becomes LONGFILE.TXT and does not reach longfilename.txt, though both shorten
// to the same eight letters.
TEST_F(HostFiles, ResolveFileFindsAnySpellingInAnyDirectory) {
  std::filesystem::create_directories("Sub/dIR");
  WriteFile("doom.exe", "");
  WriteFile("Sub/dIR/Data.Bin", "");
  WriteFile("longfilename.txt", "");
  std::filesystem::create_directory("longdirectory");
  struct Case {
    std::string name;
    std::string path;
    bool exists;
  } const cases[] = {
      {"DOOM.EXE", "./doom.exe", true},
      {"Doom.exe", "./doom.exe", true},
      {"doom.exe  ", "./doom.exe", true},
      {"C:DOOM.EXE", "./doom.exe", true},
      {"SUB\\DIR\\DATA.BIN", "./Sub/dIR/Data.Bin", true},
      {"sub/dir/data.bin", "./Sub/dIR/Data.Bin", true},
      {"Sub\\Dir/DATA.BIN", "./Sub/dIR/Data.Bin", true},
      {"sub\\..\\doom.exe", "./Sub/../doom.exe", true},
      {"\\TMP\\" + dir_.Name() + "\\doom.exe", dir_.Path().string() + "/doom.exe", true},
      {"/tmp/" + dir_.Name() + "/sub/dir/data.bin", dir_.Path().string() + "/Sub/dIR/Data.Bin",
       true},
      {"new.txt", "./NEW.TXT", false},
      {"sub\\dir\\new.txt", "./Sub/dIR/NEW.TXT", false},
      {"longfilenamx.txt", "./LONGFILE.TXT", false},
      // A host name that 8.3 cannot hold is used as it is, in any case.
      {"longfilename.txt", "./longfilename.txt", true},
      {"LONGFILENAME.TXT", "./longfilename.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::HostFile f;
    ASSERT_EQ(ErrorOf([&] { f = ResolveFile(c.name); }), 0);
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.exists, c.exists);
  }
}

// A path through a directory that is not there is path not found (76), but
// only once every later part has been checked: a bad name after the missing
// directory is a bad file name (64), as DOS checks the whole name first.
TEST_F(HostFiles, MissingDirectoryIsReportedAfterTheWholeNameIsChecked) {
  std::filesystem::create_directories("Sub");
  // LONGDIRE.CTO is what this name shortens to, but the short form does not lead to the long
  // directory: the case expects 76.
  std::filesystem::create_directory("longdirectory");
  struct Case {
    const char* path;
    int error;
  } const cases[] = {
      {"NODIR\\X.TXT", 76},
      {"SUB\\NODIR\\X.TXT", 76},
      {"LONGDIRE.CTO\\X.TXT", 76},
      {"NODIR\\MORE\\X.TXT", 76},
      {"NODIR\\ X.TXT", 64},
      {"NODIR\\A.B.C", 64},
      {"SUB\\NODIR\\ MORE\\X.TXT", 64},
      {"NODIR\\MORE\\X.Y.Z", 64},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { ResolveFile(c.path); }), c.error) << c.path;
}

// The loader opens one DOOM.EXE as "DOOM.exe", "doom.exe" and "Doom.exe": all
// must reach the same host file, also when several spellings exist.
TEST_F(HostFiles, EverySpellingReachesTheSameFileWhenSeveralExist) {
  // These are separate files only where the host tells letter case apart. When one of them is
  // stored in capitals, exactly as the DOS name is, that one must be chosen; otherwise the test
  // asks only that the choice stays the same.
  struct Case {
    std::vector<std::string> stored;
    std::string chosen;  // empty: any one of them, as long as it is always the same
  } const cases[] = {
      {{"doom.exe", "Doom.Exe"}, ""},
      {{"doom.exe", "DOOM.EXE", "Doom.exe"}, "./DOOM.EXE"},
  };
  for (const Case& c : cases) {
    for (const auto& f : c.stored) WriteFile(f, f);
    // This first answer is the measure for the spellings below, among them "dOOM.eXE", which no
    // stored file has.
    std::string first = ResolveFile("DOOM.exe").path;
    if (!c.chosen.empty()) {
      EXPECT_EQ(first, c.chosen);
    }
    for (const char* spelling : {"doom.exe", "Doom.exe", "DOOM.EXE", "dOOM.eXE"})
      EXPECT_EQ(ResolveFile(spelling).path, first) << spelling;
    // The next case must start with its own spellings only.
    for (const auto& f : c.stored) std::filesystem::remove(f);
  }
}

// The directory order is the order of the names' bytes, also among names
// that share their first 8 bytes or are the start of another; changes told to
// the index (the interpreter's REN and DEL) leave it as a fresh listing would
// find the directory, case twins included where the file system keeps them.
TEST_F(HostFiles, DirectoryOrderIsByteOrderAndKeptThroughChangesMadeHere) {
  std::vector<std::string> names = {
      "other1234.dat", "other123.dat", "other12345.dat", "OTHER9.DAT", "other1", "a", "ab",
      "abcdefgh",      "abcdefghi",    "abcdefgh.txt",   "Z.TXT",      "b.bak"};
  for (const std::string& n : names) WriteFile(n, n);
  WriteFile("z.txt", "z");
  const bool twins = std::filesystem::exists("z.txt") && testsupport::ReadFile("Z.TXT") == "Z.TXT";
  if (twins) names.push_back("z.txt");
  std::vector<std::string> want = names;
  want.push_back(".");
  want.push_back("..");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListDirectory("."), want);

  // A rename and a removal, told to the index.
  ASSERT_EQ(std::rename("b.bak", "B.TXT"), 0);
  NoteEntryRenamed(".", "b.bak", "B.TXT");
  ASSERT_EQ(std::remove("other123.dat"), 0);
  NoteEntryRemoved(".", "other123.dat");
  std::vector<std::string> kept = ListDirectory(".");
  EXPECT_EQ(FindHostEntry(".", "B.TXT"), "B.TXT");
  EXPECT_EQ(FindHostEntry(".", "OTHER123.DAT"), std::nullopt);
  if (twins) {
    EXPECT_EQ(HostEntriesOf(".", "Z.TXT"), (std::vector<std::string>{"Z.TXT", "z.txt"}));
  }
  DropDirectoryIndex();
  EXPECT_EQ(kept, ListDirectory("."));
}

}  // namespace
