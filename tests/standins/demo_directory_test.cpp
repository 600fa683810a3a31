// The demo DOOM directory made by mkdemo: what the installer and the tools
// find in it, and how mkdemo treats the directory it is given.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conversion.h"
#include "doom_versions.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "standins_support.h"

namespace standins_test {

using ::testing::HasSubstr;
namespace {

// Positions count from 1, so position 1 with count 2 gives bytes 0 and 1 of the file. Near the end
// of the file the result is shorter than count, and past the end it is empty; without the size
// check substr would throw there. Position 0 turns into a huge index and also gives an empty
// string.
std::string BytesAt(const std::string& file, std::int64_t position, std::size_t count) {
  auto at = static_cast<std::size_t>(position - 1);
  return at < file.size() ? file.substr(at, count) : std::string();
}

// Every release's executable: the common word, its own release's text, and
// no other release's word.
TEST(DemoDirectory, ExecutableCarriesTheProbesOfItsVersion) {
  for (const doom::Release& release : doom::kDoomReleases) {
    SCOPED_TRACE(release.name);
    // A new directory for each release, since mkdemo without --force refuses one that already has
    // files in it.
    ScratchDir scratch;
    fs::path dir = scratch.Path() / "doom";
    MakeDemo(dir, std::string(release.name));
    std::string exe = ReadFile(dir / "DOOM.EXE");
    EXPECT_EQ(exe.substr(0, 2), "MZ");
    EXPECT_GT(exe.size(), 700000u);
    EXPECT_LT(exe.size(), 740000u);
    EXPECT_EQ(BytesAt(exe, doom::kCommonProbe.position, 8), "floating");
    EXPECT_EQ(BytesAt(exe, release.probe.position, 33), doom::kFloatingText);
    // The comparison is exact in letter case: a release's word has a capital F here, the common
    // word above a small one.
    for (const doom::Release& other : doom::kDoomReleases)
      if (other.version != release.version) {
        EXPECT_NE(BytesAt(exe, other.probe.position, 8), "Floating") << other.name;
      }
  }
}

// Reads a string table as the loader does, assuming it is well formed.
struct TableRecord {
  std::size_t position;
  std::string data;
};

// A line with the number of records follows the header; each record is "##,position,length", a
// line end, the data and a line end. For "##,600001,5\r\nHELLO\r\n" starting at 0, comma is 9 and
// eol 11, which gives position 600001 and length 5; the data starts at 13 and the record ends at
// 20. The data is cut by its length, so it may itself hold line ends.
std::vector<TableRecord> ReadStringTable(const std::string& t) {
  std::vector<TableRecord> records;
  const std::string header = "Kelpo Ver1.0 String Table\r\n";
  EXPECT_EQ(t.substr(0, header.size()), header);
  std::size_t at = header.size();
  std::size_t eol = t.find("\r\n", at);
  int count = std::stoi(t.substr(at, eol - at));
  at = eol + 2;
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(t.substr(at, 3), "##,") << "record " << k + 1;
    // EXPECT_EQ reports but does not stop, so the parser leaves here before it reads numbers from
    // the wrong place. The empty result then ends the calling test at one of its ASSERT lines.
    if (t.substr(at, 3) != "##,") return {};
    std::size_t comma = t.find(',', at + 3);
    std::size_t position = std::stoul(t.substr(at + 3, comma - at - 3));
    eol = t.find("\r\n", comma);
    std::size_t length = std::stoul(t.substr(comma + 1, eol - comma - 1));
    at = eol + 2;
    records.push_back({position, t.substr(at, length)});
    at += length;
    EXPECT_EQ(t.substr(at, 2), "\r\n") << "record " << k + 1;
    at += 2;
  }
  EXPECT_EQ(at, t.size());
  return records;
}

TEST(DemoDirectory, StringTablesReplaceAndPutBackTheSameTexts) {
  ScratchDir scratch;
  fs::path dir = scratch.Path() / "doom";
  MakeDemo(dir, "1.2");
  std::string exe = ReadFile(dir / "DOOM.EXE");
  std::vector<TableRecord> replace = ReadStringTable(ReadFile(FindDosFile(dir, "KQ-18.STR")));
  std::vector<TableRecord> restore = ReadStringTable(ReadFile(FindDosFile(dir, "KQ-20.STR")));
  // With two empty tables the loop below would pass without checking anything.
  ASSERT_FALSE(replace.empty());
  ASSERT_EQ(replace.size(), restore.size());
  for (std::size_t i = 0; i < replace.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(replace[i].position, restore[i].position);
    // The restoring text is what a new DOOM.EXE already holds there, so loading it undoes the
    // replacement. The equal lengths checked next belong to this: a shorter restoring text would
    // leave the tail of the replacement behind.
    EXPECT_EQ(BytesAt(exe, restore[i].position, restore[i].data.size()), restore[i].data);
    EXPECT_EQ(replace[i].data.size(), restore[i].data.size());
    EXPECT_NE(replace[i].data, restore[i].data);
    // The texts must stay clear of the probes and of the loader's anchor.
    std::size_t first = replace[i].position, last = first + replace[i].data.size() - 1;
    // Each probe is taken as 33 bytes, from probe to probe + 32, and last is the record's final
    // byte: 10 bytes from 100 end at 109, clear of a probe at 110 but not of one at 109. The
    // probes of all releases are avoided, not just that of 1.2.
    std::vector<std::int64_t> probes = {doom::kCommonProbe.position};
    for (const doom::Release& release : doom::kDoomReleases)
      probes.push_back(release.probe.position);
    for (std::int64_t probe : probes)
      EXPECT_TRUE(static_cast<std::int64_t>(last) < probe ||
                  static_cast<std::int64_t>(first) > probe + 32)
          << "near " << probe;
  }
}

TEST(DemoDirectory, HoldsDoomTheConversionAndTheTools) {
  ScratchDir scratch;
  fs::path dir = scratch.Path() / "doom";
  MakeDemo(dir, "1.2");

  WadContents iwad = ReadWad(ReadFile(dir / "DOOM.WAD"));
  EXPECT_EQ(iwad.magic, "IWAD");
  EXPECT_TRUE(iwad.canonical);
  // The order matters: entry i is paired with KQ-(i+5).GIF, from CEIL4_2 with KQ-5.GIF to FLOOR1_1
  // with KQ-10.GIF.
  const char* lumps[] = {"CEIL4_2", "SFLR6_4", "SFLR7_1", "SFLR7_4", "GATE1", "FLOOR1_1"};
  for (int i = 0; i < 6; ++i) {
    std::string gif = ReadFile(FindDosFile(dir, "KQ-" + std::to_string(i + 5) + ".GIF"));
    SCOPED_TRACE(lumps[i]);
    EXPECT_FALSE(LumpData(iwad, lumps[i]).empty());
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif.back(), ';');
    EXPECT_NE(gif, LumpData(iwad, lumps[i]));
  }
  for (const char* name : {"KQ-0.WAD", "KQ-2.WAD", "KQ-3.WAD"}) {
    WadContents pwad = ReadWad(ReadFile(FindDosFile(dir, name)));
    EXPECT_EQ(pwad.magic, "PWAD") << name;
    EXPECT_FALSE(pwad.lumps.empty()) << name;
  }
  for (const char* name : {"KQ-4.DEH", "KQ-19.DEH"})
    EXPECT_EQ(ReadFile(FindDosFile(dir, name)).rfind("DeHackEd stand-in patch 1\r\n", 0), 0u)
        << name;
  EXPECT_FALSE(ReadFile(FindDosFile(dir, "VOSKAR.TXT")).empty());
  for (const conversion::Tool& tool : conversion::kTools) {
    const char* name = tool.dos_name;
    struct stat st {};
    // A missing tool gives an empty path, on which stat fails; the ASSERT then ends the test
    // before the mode bits are read.
    ASSERT_EQ(::stat(FindDosFile(dir, name).c_str(), &st), 0) << name;
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << name;
  }
}

TEST(DemoDirectory, WritesIntoANonEmptyDirectoryOnlyWhenForced) {
  ScratchDir scratch;
  fs::path dir = scratch.Path() / "doom";
  fs::create_directory(dir);
  // One file of the user's own, which must outlive --force, and two that an installation leaves,
  // which must not.
  WriteFile(dir / "NOTES.TXT", "mine");
  WriteFile(dir / "DOOM.BAT", "@ECHO OFF\r\n");
  WriteFile(dir / "doomexe.exe", "old");
  Snapshot before = TakeSnapshot(dir);

  RunResult refused = testsupport::Run("mkdemo", {dir.string()}, scratch.Path());
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err, "");
  EXPECT_EQ(DescribeChanges(before, TakeSnapshot(dir)), "");

  RunResult forced = testsupport::Run("mkdemo", {dir.string(), "--force"}, scratch.Path());
  ASSERT_EQ(forced.status, 0) << forced.err;
  Snapshot after = TakeSnapshot(dir);
  // Looking up with [] adds an empty entry for a missing name, so a lost NOTES.TXT compares as ""
  // and fails.
  EXPECT_EQ(after["NOTES.TXT"], "mine");
  // What an installation leaves is gone, so the directory is not installed.
  EXPECT_FALSE(after.count("DOOM.BAT"));
  EXPECT_FALSE(after.count("doomexe.exe"));
  EXPECT_TRUE(after.count("DOOM.EXE"));
}

// Run by root over a directory of another user's, mkdemo --force gives that
// user no set-user-ID program of root's: the tool it writes over a setuid
// DEHACKED.EXE keeps its owner with the bit, or loses the bit.
TEST(DemoDirectory, ForcedOverASetuidToolGivesNoPrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  ScratchDir scratch;
  fs::path dir = scratch.Path() / "doom";
  fs::create_directory(dir);
  WriteFile(dir / "DEHACKED.EXE", "the user's own program");
  // The owner is set before the mode because Linux clears the set-user-ID bit when a program file
  // changes owner; the other way round the test would start without the bit.
  ASSERT_EQ(::chown((dir / "DEHACKED.EXE").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "DEHACKED.EXE").c_str(), 04755), 0);

  RunResult forced = testsupport::Run("mkdemo", {dir.string(), "--force"}, scratch.Path());
  ASSERT_EQ(forced.status, 0) << forced.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "DEHACKED.EXE").c_str(), &st), 0);
  // Shows that the tool was really written over; on an untouched file the owner and mode checks
  // below would prove nothing.
  EXPECT_NE(ReadFile(dir / "DEHACKED.EXE"), "the user's own program");
  EXPECT_FALSE((st.st_mode & S_ISUID) != 0 && st.st_uid != 65534)
      << std::oct << st.st_mode << " owner " << std::dec << st.st_uid;
  EXPECT_EQ(st.st_mode & S_ISUID, S_ISUID);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST(DemoDirectory, RefusesBadArgumentsWithoutMakingAnything) {
  ScratchDir scratch;
  // A directory that exists but holds no programs, so "--tools" fails for want of the tools and
  // not of the directory.
  fs::path empty_bin = scratch.Path() / "bin";
  fs::create_directory(empty_bin);
  std::string target = (scratch.Path() / "doom").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {target, "--doom", "1.9"},
      {target, "--doom"},
      {target, "--colour"},
      {target, target + "2"},
      {target, "--tools", empty_bin.string()},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(CommandText("mkdemo", args));
    RunResult r = testsupport::Run("mkdemo", args, scratch.Path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("mkdemo: ", 0), 0u) << r.err;
    // The first newline is also the last character, so there is one line. For empty output find
    // gives npos and size() - 1 wraps to the same value; the prefix check above is what catches
    // silence.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(fs::exists(target));
  }
}

// What mkdemo and the DeHackEd stand-in say of the DOOM versions follows
// the release rows: mkdemo's usage and its list for demo.sh, dehacked's help
// and its refusal of an executable of no release.
TEST(DemoDirectory, NamesTheReleasesOfTheConversion) {
  // With two rows, 1.2 and 1.666, these become "1.2\n1.666\n", "1.2|1.666", "1.2 or 1.666" and the
  // last form again with each name quoted after "Doom version". A single row gets no joint,
  // because i == 0 is tested first.
  std::string listed_names, usage_names, names, patch_lines;
  const std::size_t count = doom::kDoomReleases.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name(doom::kDoomReleases[i].name);
    // As a person lists them: "1.2 or 1.666", "1.2, 1.666 or 1.9".
    const std::string joint = i == 0 ? "" : i + 1 == count ? " or " : ", ";
    listed_names += name + "\n";
    usage_names += (i == 0 ? "" : "|") + name;
    names += joint + name;
    patch_lines += joint + "\"Doom version " + name + "\"";
  }
  ScratchDir scratch;
  RunResult listed = testsupport::Run("mkdemo", {"--list-doom-versions"}, scratch.Path());
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, listed_names);  // the default, 1.2, is the first row
  RunResult help = testsupport::Run("mkdemo", {"--help"}, scratch.Path());
  EXPECT_THAT(help.out, HasSubstr("Usage: mkdemo DIR [--doom " + usage_names + "] "));
  EXPECT_THAT(help.out, HasSubstr("imitate: " + names + " (1.2 when not given)"));
  RunResult none = testsupport::Run("mkdemo", {}, scratch.Path());
  EXPECT_THAT(none.err, HasSubstr("usage: mkdemo DIR [--doom " + usage_names + "] "));

  RunResult dehacked = testsupport::Run("dehacked", {"--help"}, scratch.Path());
  EXPECT_THAT(dehacked.out, HasSubstr("must be DOOM " + names + ".\n"));
  for (const doom::Release& release : doom::kDoomReleases) {
    const std::string name = "DOOM " + std::string(release.name);
    // The name is padded to 12 columns: "DOOM 1.2" has 8 characters and gets 4 spaces, "DOOM
    // 1.666" gets 2. A release name of more than 7 characters would make the unsigned difference
    // wrap round and the string constructor throw.
    EXPECT_THAT(dehacked.out, HasSubstr(name + std::string(12 - name.size(), ' ') + "positions " +
                                        std::to_string(release.patchable_first) + " to " +
                                        std::to_string(release.patchable_last) + "\n"));
  }
  EXPECT_THAT(dehacked.out, HasSubstr(patch_lines + ", then"));
  scratch.Write("DOOM.EXE", std::string(1000, 'x'));
  RunResult refused = testsupport::Run("dehacked", {"-save", "P.DEH"}, scratch.Path());
  EXPECT_NE(refused.status, 0);
  EXPECT_THAT(refused.err, HasSubstr("DOOM.EXE is not DOOM " + names + "\n"));
}

}  // namespace
}  // namespace standins_test
