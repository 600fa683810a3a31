// What the stand-in tools refuse, and that a refusal changes nothing; and how
// they take names and options in any letter case and WADs of any layout.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "standins_support.h"

namespace standins_test {
namespace {

// These texts are instructions when they stand as the content in Refusal::files. They are compared
// by value, so no prepared file can really hold one of them.
constexpr const char* kRemove = "<remove>";
constexpr const char* kDirectory = "<dir>";
// The demo's file moved out of the directory, a symbolic link or a second
// name of it left at its name.
constexpr const char* kSymbolicLink = "<symlink>";
constexpr const char* kHardLink = "<hard link>";

struct Refusal {
  // Becomes the name of the gtest case, so it must be unique and free of spaces and punctuation.
  const char* title;
  const char* program;
  std::vector<std::string> args;
  // Prepared before the run: file name -> content, kRemove or kDirectory.
  std::vector<std::pair<std::string, std::string>> files = {};
  // Comes after files, so a row that sets it must give files too, if only as {}, as
  // DehackedLoad12PatchInto1666 does.
  const char* version = "1.2";
};

// Any program other than the first two is taken for dmadds, so a further tool needs its own line
// here.
const char* TitleOf(const std::string& program) {
  if (program == "dehacked") return "DeHackEd stand-in: ";
  if (program == "dmgraph") return "DMGRAPH stand-in: ";
  return "DMADDS stand-in: ";
}

// A correct head for DOOM 1.2, so that a refusal comes from the lines put after it.
std::string Patch12(const std::string& lines) {
  return "DeHackEd stand-in patch 1\r\nDoom version 1.2\r\n" + lines;
}

// A WAD of one lump whose data is said to run past the end of the file.
std::string WadWithLumpPastItsEnd() {
  // The header takes bytes 0 to 11, the data 12 to 15 and the one directory entry 16 to 31:
  // offset, size and name in 4, 4 and 8 bytes. Byte 20 is thus the low byte of the size, and 100
  // bytes from offset 12 would end at 112 in a file of 32.
  std::string wad = BuildWad("IWAD", {{"CEIL4_2", "abcd", 12}}, 16);
  wad[16 + 4] = 100;  // size 100 instead of 4
  return wad;
}

// Rows without files run in the demo just as mkdemo makes it. Patch data runs on from its
// position: 519999 with five bytes reaches 520003, and 559999 with three reaches 560001. In
// DehackedLoadBadHexAfterGoodLine the first line is in order, so a tool that wrote each line as it
// read it would fail the row. Cutting the 32-byte WAD to 30 leaves header and data whole but the
// directory entry two bytes short.
const Refusal kRefusals[] = {
    // DeHackEd
    {"DehackedWithoutArguments", "dehacked", {}},
    {"DehackedWithOneArgument", "dehacked", {"-save"}},
    {"DehackedWithThreeArguments", "dehacked", {"-save", "A.DEH", "B.DEH"}},
    {"DehackedUnknownOption", "dehacked", {"-dump", "KQ-11.DEH"}},
    {"DehackedBadFileName", "dehacked", {"-save", "KQ+11.DEH"}},
    {"DehackedMissingDirectory", "dehacked", {"-save", "NODIR\\KQ-11.DEH"}},
    {"DehackedSaveWithoutDoomExe", "dehacked", {"-save", "KQ-11.DEH"}, {{"DOOM.EXE", kRemove}}},
    {"DehackedSaveOverDoomExe", "dehacked", {"-save", "doom.exe"}},
    {"DehackedSaveUnknownDoom", "dehacked", {"-save", "KQ-11.DEH"}, {{"DOOM.EXE", "MZ plain"}}},
    {"DehackedSaveIntoDirectory", "dehacked", {"-save", "KQ-11.DEH"}, {{"KQ-11.DEH", kDirectory}}},
    {"DehackedLoadMissingPatch", "dehacked", {"-load", "KQ-11.DEH"}},
    {"DehackedLoadNotAPatch", "dehacked", {"-load", "VOSKAR.TXT"}},
    {"DehackedLoadWithoutVersion",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", "DeHackEd stand-in patch 1\r\n520001 00\r\n"}}},
    {"DehackedLoadOtherVersion", "dehacked", {"-load", "KQ-19.DEH"}},
    {"DehackedLoad12PatchInto1666", "dehacked", {"-load", "KQ-4.DEH"}, {}, "1.666"},
    {"DehackedLoadBeforeRegion",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", Patch12("519999 0102030405\r\n")}}},
    {"DehackedLoadAfterRegion",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", Patch12("559999 010203\r\n")}}},
    {"DehackedLoadOverHeader",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", Patch12("1 4D5A\r\n")}}},
    {"DehackedLoadBadHexAfterGoodLine",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", Patch12("520001 FF\r\n520002 XY\r\n")}}},
    {"DehackedLoadOddHexDigits",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", Patch12("520001 ABC\r\n")}}},
    {"DehackedLoadPositionZero",
     "dehacked",
     {"-load", "BAD.DEH"},
     {{"BAD.DEH", Patch12("0 00\r\n")}}},
    {"DehackedLoadWithoutDoomExe", "dehacked", {"-load", "KQ-4.DEH"}, {{"DOOM.EXE", kRemove}}},
    // DMGRAPH
    {"DmgraphWithoutArguments", "dmgraph", {}},
    {"DmgraphWithoutFile", "dmgraph", {"ceil4_2", "-e"}},
    {"DmgraphUnknownOption", "dmgraph", {"ceil4_2", "-x", "kq-12.gif"}},
    {"DmgraphLumpNameTooLong", "dmgraph", {"ceil4_2xx", "-e", "kq-12.gif"}},
    {"DmgraphUnknownLump", "dmgraph", {"ceil9_9", "-e", "kq-12.gif"}},
    {"DmgraphUnknownLumpForReplace", "dmgraph", {"ceil9_9", "-s", "kq-5.gif"}},
    {"DmgraphReplaceFromMissingFile", "dmgraph", {"ceil4_2", "-s", "kq-12.gif"}},
    {"DmgraphReplaceFromDirectory",
     "dmgraph",
     {"ceil4_2", "-s", "kq-12.gif"},
     {{"KQ-12.GIF", kDirectory}}},
    {"DmgraphExtractOverDoomWad", "dmgraph", {"ceil4_2", "-e", "doom.wad"}},
    {"DmgraphWithoutDoomWad", "dmgraph", {"ceil4_2", "-e", "kq-12.gif"}, {{"DOOM.WAD", kRemove}}},
    {"DmgraphDoomWadNotAWad",
     "dmgraph",
     {"ceil4_2", "-s", "kq-5.gif"},
     {{"DOOM.WAD", "JUNKJUNKJUNKJUNK"}}},
    {"DmgraphDoomWadDirectoryPastEnd",
     "dmgraph",
     {"ceil4_2", "-s", "kq-5.gif"},
     {{"DOOM.WAD", BuildWad("IWAD", {{"CEIL4_2", "abcd", 12}}, 16).substr(0, 30)}}},
    {"DmgraphDoomWadLumpPastEnd",
     "dmgraph",
     {"ceil4_2", "-s", "kq-5.gif"},
     {{"DOOM.WAD", WadWithLumpPastItsEnd()}}},
    // DMADDS
    {"DmaddsWithoutArguments", "dmadds", {}},
    {"DmaddsWithOneArgument", "dmadds", {"KQ-0.wad"}},
    {"DmaddsMissingSource", "dmadds", {"KQ-0.wad", "kq-1.wad"}, {{"KQ-0.WAD", kRemove}}},
    {"DmaddsSourceNotAWad", "dmadds", {"VOSKAR.TXT", "kq-1.wad"}},
    {"DmaddsSourceDamaged",
     "dmadds",
     {"KQ-0.wad", "kq-1.wad"},
     {{"KQ-0.WAD", WadWithLumpPastItsEnd()}}},
    {"DmaddsTargetIsDirectory", "dmadds", {"KQ-0.wad", "kq-1.wad"}, {{"KQ-1.WAD", kDirectory}}},
    // An input that is a link: what it leads to is never read.
    {"DehackedSaveFromLinkedDoomExe",
     "dehacked",
     {"-save", "KQ-11.DEH"},
     {{"DOOM.EXE", kSymbolicLink}}},
    {"DehackedLoadIntoHardLinkedDoomExe",
     "dehacked",
     {"-load", "KQ-4.DEH"},
     {{"DOOM.EXE", kHardLink}}},
    {"DehackedLoadLinkedPatch", "dehacked", {"-load", "KQ-4.DEH"}, {{"KQ-4.DEH", kSymbolicLink}}},
    {"DmgraphReplaceFromLinkedFile",
     "dmgraph",
     {"ceil4_2", "-s", "kq-5.gif"},
     {{"KQ-5.GIF", kSymbolicLink}}},
    {"DmgraphReplaceFromHardLinkedFile",
     "dmgraph",
     {"ceil4_2", "-s", "kq-5.gif"},
     {{"KQ-5.GIF", kHardLink}}},
    {"DmgraphExtractFromLinkedDoomWad",
     "dmgraph",
     {"ceil4_2", "-e", "kq-12.gif"},
     {{"DOOM.WAD", kSymbolicLink}}},
    {"DmaddsLinkedSource", "dmadds", {"KQ-0.wad", "kq-1.wad"}, {{"KQ-0.WAD", kSymbolicLink}}},
};

// gtest finds this overload through the namespace of Refusal and prints the command instead of the
// raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
  *os << CommandText(c.program, c.args);
}

class ToolRefusal : public testing::TestWithParam<Refusal> {};

// The demo is made, altered as the row says and only then recorded, so the preparations do not
// count as changes. After that the tool must fail with one line on the error output and leave the
// directory as recorded.
TEST_P(ToolRefusal, SaysWhyAndChangesNothing) {
  const Refusal& c = GetParam();
  ScratchDir scratch;
  fs::path dir = scratch.Path() / "doom";
  MakeDemo(dir, c.version);
  for (const auto& [name, content] : c.files) {
    if (content == kRemove) {
      // No error comes of a name that is not there, so a row must spell it exactly as mkdemo
      // writes it, or nothing is prepared.
      fs::remove(dir / name);
    } else if (content == kDirectory) {
      fs::create_directory(dir / name);
    } else if (content == kSymbolicLink || content == kHardLink) {
      fs::create_directories(scratch.Path() / "outside");
      // The link kinds need a file that the demo has. It moves to a directory beside "doom" in the
      // same scratch tree, as rename and hard links work within one file system. A hard-linked
      // file still looks regular under its name; its link count of 2 is what gives it away.
      fs::rename(dir / name, scratch.Path() / "outside" / name);
      if (content == kSymbolicLink)
        fs::create_symlink(scratch.Path() / "outside" / name, dir / name);
      else
        fs::create_hard_link(scratch.Path() / "outside" / name, dir / name);
    } else {
      WriteFile(dir / name, content);
    }
  }
  Snapshot before = TakeSnapshot(dir);

  RunResult r = testsupport::Run(c.program, c.args, dir);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(TitleOf(c.program), 0), 0u) << r.err;
  // More than the title and a newline, so some reason must be given.
  EXPECT_GT(r.err.size(), std::string(TitleOf(c.program)).size() + 1) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(DescribeChanges(before, TakeSnapshot(dir)), "");
  for (const auto& [name, content] : c.files) {
    // A link must be refused for being a link, not for some other trouble with the file.
    if (content == kSymbolicLink || content == kHardLink) {
      EXPECT_NE(r.err.find(" is a link: will not read the file it leads to"), std::string::npos)
          << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& p) {
                           return std::string(p.param.title);
                         });

// gtest makes a new object for each test, and with it a new demo of 1.2, so a test may change the
// files without affecting the others.
class ToolNames : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path() / "doom";
    MakeDemo(dir_, "1.2");
  }
  // A failing command is reported but does not stop the test; the checks after it still run.
  RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    RunResult r = testsupport::Run(program, args, dir_);
    EXPECT_EQ(r.status, 0) << CommandText(program, args) << "\n" << r.err;
    return r;
  }
  ScratchDir scratch_;
  fs::path dir_;
};

TEST_F(ToolNames, OptionsAndNamesInAnyLetterCase) {
  std::string exe = ReadFile(dir_ / "DOOM.EXE");
  // The save comes first, as KQ-11.DEH must hold the state from before the patch for the last load
  // to bring it back. The check in between shows that KQ-4.DEH changed something; without it the
  // final comparison could pass with loads that do nothing.
  Run("dehacked", {"-SAVE", "kq-11.deh"});
  Run("dehacked", {"-Load", "kq-4.deh"});
  EXPECT_NE(ReadFile(dir_ / "DOOM.EXE"), exe);
  Run("dehacked", {"-LOAD", "KQ-11.DEH"});
  EXPECT_EQ(ReadFile(dir_ / "DOOM.EXE"), exe);

  std::string wad = ReadFile(dir_ / "DOOM.WAD");
  // The same round trip for a graphic: CEIL4_2 is saved to KQ-12.GIF, replaced and put back.
  // Comparing the whole file shows that the layout returns as well as the lump.
  Run("dmgraph", {"CeIl4_2", "-E", "Kq-12.Gif"});
  Run("dmgraph", {"CEIL4_2", "-S", "KQ-5.GIF"});
  EXPECT_NE(ReadFile(dir_ / "DOOM.WAD"), wad);
  Run("dmgraph", {"ceil4_2", "-s", "kq-12.gif"});
  EXPECT_EQ(ReadFile(dir_ / "DOOM.WAD"), wad);

  // New files get capital names.
  Snapshot files = TakeSnapshot(dir_);
  EXPECT_TRUE(files.count("KQ-11.DEH"));
  EXPECT_TRUE(files.count("KQ-12.GIF"));
}

TEST_F(ToolNames, WritesOverTheFileWhateverItsLetterCase) {
  fs::rename(dir_ / "DOOM.EXE", dir_ / "doom.exe");
  fs::rename(dir_ / "DOOM.WAD", dir_ / "Doom.Wad");
  Snapshot before = TakeSnapshot(dir_);
  Run("dehacked", {"-load", "KQ-4.DEH"});
  Run("dmgraph", {"gate1", "-s", "kq-9.gif"});
  // Nothing may be added: a tool that made a new DOOM.EXE beside doom.exe would give a further
  // line. Doom.Wad stands first as capitals sort before small letters in a Snapshot.
  EXPECT_EQ(DescribeChanges(before, TakeSnapshot(dir_)), "changed Doom.Wad\nchanged doom.exe\n");
}

// A link at a file a tool writes is replaced, never followed: what it points
// to, outside the DOOM directory, keeps its bytes, and a dangling link's
// destination is not made.
TEST_F(ToolNames, LinksAtTheirOutputsAreReplacedNotFollowed) {
  fs::path outside = scratch_.Path() / "outside";
  fs::create_directory(outside);
  WriteFile(outside / "precious", "keep");
  // This link leads to a file that exists, the next to one that does not. Following the first
  // would overwrite "keep", following the second would create "made".
  fs::create_symlink(outside / "precious", dir_ / "KQ-11.DEH");
  fs::create_symlink(outside / "made", dir_ / "KQ-1.WAD");
  Run("dehacked", {"-save", "KQ-11.DEH"});
  Run("dmadds", {"KQ-0.WAD", "KQ-1.WAD"});
  for (const char* name : {"KQ-11.DEH", "KQ-1.WAD"}) {
    // symlink_status looks at the entry itself; is_regular_file on the bare path would follow a
    // link and accept it. The size must exceed 4, the length of "keep".
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name))) << name;
    EXPECT_GT(fs::file_size(dir_ / name), 4u) << name;
  }
  EXPECT_EQ(ReadFile(outside / "precious"), "keep");
  EXPECT_FALSE(fs::exists(outside / "made"));
}

TEST_F(ToolNames, ScatteredWadsAreRewrittenInCanonicalLayout) {
  // Directory first, data out of order with gaps, an empty marker lump, and
  // two lumps of one name, of which DOOM takes the last.
  std::string scattered = BuildWad("IWAD",
                                   {{"F_START", "", 0},
                                    {"GATE1", std::string(64, 'g'), 300},
                                    {"CEIL4_2", std::string(32, 'c'), 100},
                                    {"GATE1", std::string(16, 'G'), 200},
                                    {"F_END", "", 0}},
                                   12);
  // The five directory entries take bytes 12 to 91, ahead of the first data at 100. The layout is
  // tried both on a file that is changed and on a source that is just read.
  WriteFile(dir_ / "DOOM.WAD", scattered);
  WriteFile(dir_ / "SRC.WAD", scattered);
  WriteFile(dir_ / "NEW.GIF", "GIF89a-new");

  Run("dmadds", {"src.wad", "copy.wad"});
  // The extraction must run before the replacement, or OLD.GIF would get the new graphic. Its
  // sixteen 'G', checked below, show that the later GATE1 was taken.
  Run("dmgraph", {"gate1", "-e", "old.gif"});
  Run("dmgraph", {"gate1", "-s", "new.gif"});
  EXPECT_EQ(ReadFile(dir_ / "SRC.WAD"), scattered);
  EXPECT_EQ(ReadFile(dir_ / "OLD.GIF"), std::string(16, 'G'));

  WadContents copy = ReadWad(ReadFile(dir_ / "COPY.WAD"));
  WadContents doom = ReadWad(ReadFile(dir_ / "DOOM.WAD"));
  EXPECT_TRUE(copy.canonical);
  EXPECT_TRUE(doom.canonical);
  EXPECT_EQ(copy.magic, "IWAD");
  // This is the directory's order, not that of the data: in the source CEIL4_2 at 100 lies before
  // both GATE1 lumps.
  const std::vector<std::string> names = {"F_START", "GATE1", "CEIL4_2", "GATE1", "F_END"};
  const std::vector<std::string> copy_data = {"", std::string(64, 'g'), std::string(32, 'c'),
                                              std::string(16, 'G'), ""};
  std::vector<std::string> doom_data = copy_data;
  // Index 3 is the later GATE1; the one at index 1 must keep its 64 bytes. The new data is 10
  // bytes instead of 16, so the lump's size changes too.
  doom_data[3] = "GIF89a-new";
  ASSERT_EQ(copy.lumps.size(), names.size());
  ASSERT_EQ(doom.lumps.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(copy.lumps[i].name, names[i]);
    EXPECT_EQ(copy.lumps[i].data, copy_data[i]);
    EXPECT_EQ(doom.lumps[i].name, names[i]);
    EXPECT_EQ(doom.lumps[i].data, doom_data[i]);
  }
}

}  // namespace
}  // namespace standins_test
