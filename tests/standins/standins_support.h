// Helpers for the tests of the stand-in tools and the demo directory: a
// scratch directory, running an installed program in a directory, and
// snapshots of a directory's files to compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"
#include "scratch_dir.h"

namespace standins_test {

namespace fs = std::filesystem;

using testsupport::CommandText;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Makes a demo directory with the installed mkdemo; fails the test if it cannot.
void MakeDemo(const fs::path& dir, const std::string& doom_version);

// Every entry of a directory: file name -> content ("<dir>" for directories).
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const fs::path& dir);

// Names added, removed or changed from before to after, one per line; empty
// when the two are the same.
std::string DescribeChanges(const Snapshot& before, const Snapshot& after);

// The host entry of dir that DOS takes for dos_name, or an empty path.
fs::path FindDosFile(const fs::path& dir, const std::string& dos_name);

// The lumps of a WAD, in directory order: name -> data. Read without the
// tools' own code, so that the tests check the format, not the code.
struct WadLump {
  std::string name;
  std::string data;
};
struct WadContents {
  std::string magic;
  std::vector<WadLump> lumps;
  bool canonical = false;  // header, data in directory order, then directory
};
WadContents ReadWad(std::string_view bytes);
std::string LumpData(const WadContents& wad, const std::string& name);

// A WAD laid out as given: each lump at the offset named, the directory at
// dir_offset; the gaps are filled with 0xEE.
struct PlacedLump {
  std::string name;
  std::string data;
  std::uint32_t offset;
};
std::string BuildWad(const std::string& magic, const std::vector<PlacedLump>& lumps,
                     std::uint32_t dir_offset);

}  // namespace standins_test
