// The patch files of the DeHackEd stand-in. A patch is a text file:
//
//   DeHackEd stand-in patch 1
//   Doom version 1.2
//   # lines starting with '#' and empty lines are ignored
//   520001 0A00000064000000
//
// After the two header lines, each line is a 1-based position in DOOM.EXE, one
// blank and the bytes to put there from that position on, as pairs of
// hexadecimal digits (either letter case). Lines may end in CR LF or LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doom_exe.h"

namespace standin {

inline constexpr std::string_view kPatchMagic = "DeHackEd stand-in patch 1";

struct PatchLine {
  std::int64_t position = 0;  // 1-based
  std::string bytes;
};

struct Patch {
  DoomRelease release = DoomRelease::kUnknown;
  std::vector<PatchLine> lines;
};

// Reads a patch file's text. Throws ToolError naming file_name and the line
// for anything that is not of the form above.
Patch ParsePatch(std::string_view text, std::string_view file_name);

// The patch that sets every byte of the release's patchable region to what
// exe holds there, 32 bytes to a line, CR LF line ends. exe must hold the
// whole region.
std::string SavePatch(std::string_view exe, DoomRelease release);

// A patch text of the given lines, as SavePatch writes them.
std::string FormatPatch(const Patch& patch);

}  // namespace standin
