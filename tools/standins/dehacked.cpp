// DEHACKED: stand-in for the DeHackEd patcher, for the demo DOOM directory and
// the tests. It keeps to what the installer needs of DeHackEd: save the
// patchable bytes of DOOM.EXE as a patch file, and load a patch file into
// DOOM.EXE. It is not the DOS program and reads none of its patch files.

#include <cstdio>
#include <string>

#include "ascii.h"
#include "conversion.h"
#include "deh_patch.h"
#include "doom_exe.h"
#include "host_text.h"
#include "standard_options.h"
#include "standin_files.h"

using namespace standin;

namespace {

constexpr const char* kTitle = "DeHackEd stand-in";

void PrintHelp() {
  dos::PrintHostText(
      STDOUT_FILENO,
      "dehacked - DeHackEd stand-in for the Voskar TC demo and tests (not the real DeHackEd)\n"
      "\n"
      "usage: dehacked -save FILE   write the patchable bytes of DOOM.EXE to the patch FILE\n"
      "       dehacked -load FILE   check the patch FILE whole, then apply it to DOOM.EXE\n"
      "\n"
      "DOOM.EXE is taken from the current directory and must be DOOM %s.\n"
      "A patch may change only bytes of the patchable region of its DOOM version:\n",
      KnownReleaseNames().c_str());
  // The ranges come from the table that PatchableRegion also reads, so the help shows the same
  // limits that Load enforces.
  for (const doom::Release& release : doom::kDoomReleases) {
    const std::string name = "DOOM " + std::string(release.name);
    dos::PrintHostText(STDOUT_FILENO, "  %-10s  positions %lld to %lld\n", name.c_str(),
                       static_cast<long long>(release.patchable_first),
                       static_cast<long long>(release.patchable_last));
  }
  // The quote arguments wrap each release name separately, so 1.2 is shown as "Doom version 1.2"
  // in quotes, the way it stands in a patch header.
  dos::PrintHostText(
      STDOUT_FILENO,
      "Patch files are text: the line \"DeHackEd stand-in patch 1\", the line\n"
      "%s, then lines of a 1-based position,\n"
      "one blank and hexadecimal byte pairs. Options may be given in any letter case.\n"
      "On any error it changes nothing and ends with a non-zero exit status.\n",
      KnownReleaseNames("\"Doom version ", "\"").c_str());
}

// DOOM.EXE as both commands work on it. Once ReadDoomExe has returned one, the release is known
// and bytes reaches at least to region.last, so positions inside the region can be used as offsets
// without another length check.
struct Exe {
  NamedFile file;
  std::string bytes;
  DoomRelease release = DoomRelease::kUnknown;
  Region region;
};

Exe ReadDoomExe() {
  Exe exe;
  exe.file = ResolveName(conversion::kDoomExe, true);
  exe.bytes = ReadDosFile(exe.file);
  exe.release = IdentifyDoom(exe.bytes);
  if (exe.release == DoomRelease::kUnknown)
    throw ToolError("DOOM.EXE is not DOOM " + KnownReleaseNames());
  exe.region = PatchableRegion(exe.release);
  // region.last is 1-based and inclusive, so a file of exactly that many bytes still passes.
  // SavePatch needs the whole region present, and Load replaces bytes inside it.
  if (static_cast<std::int64_t>(exe.bytes.size()) < exe.region.last)
    throw ToolError("DOOM.EXE is too short to hold the patchable region of DOOM " +
                    std::string(ReleaseName(exe.release)));
  return exe;
}

// Writes a full snapshot of the region, not a difference from some earlier state, so loading it
// later brings back each byte of the region.
int Save(const char* name) {
  NamedFile target = ResolveName(name, false);
  Exe exe = ReadDoomExe();
  // SameFile compares files on the host, so another spelling of the name is caught too. Without
  // this test the patch text would replace the executable it was just read from. A target that
  // doesn't exist yet can't be that file.
  if (target.exists && SameFile(target, exe.file))
    throw ToolError("will not write a patch over DOOM.EXE itself");
  ReplaceFile(target, SavePatch(exe.bytes, exe.release));
  dos::PrintHostText(STDOUT_FILENO, "%s: saved DOOM.EXE patch state to %s\n", kTitle,
                     target.dos_name.c_str());
  return 0;
}

// Applies the patch to a copy in memory and writes once at the end, so a bad line halfway through
// leaves DOOM.EXE as it was.
int Load(const char* name) {
  NamedFile source = ResolveName(name, true);
  Exe exe = ReadDoomExe();
  Patch patch = ParsePatch(ReadDosFile(source), source.dos_name);
  // Positions mean something only within one release's executable, so this comes before any line
  // is applied.
  if (patch.release != exe.release)
    throw ToolError(source.dos_name + " is a patch for DOOM " +
                    std::string(ReleaseName(patch.release)) + ", but DOOM.EXE is DOOM " +
                    std::string(ReleaseName(exe.release)));
  std::string patched = exe.bytes;
  for (const PatchLine& line : patch.lines) {
    // The last position is inclusive: 8 bytes at 520001 end at 520001 + 8 - 1 = 520008.
    std::int64_t last = line.position + static_cast<std::int64_t>(line.bytes.size()) - 1;
    if (!exe.region.Holds(line.position, last))
      throw ToolError(source.dos_name + " changes positions " + std::to_string(line.position) +
                      " to " + std::to_string(last) + ", outside the patchable region " +
                      std::to_string(exe.region.first) + " to " + std::to_string(exe.region.last) +
                      " of DOOM " + std::string(ReleaseName(exe.release)));
    // Position 1 is offset 0. As many bytes go in as come out, so the length stays the same, later
    // positions don't shift and the comparison below can go index by index. Where lines overlap,
    // the later one wins.
    patched.replace(static_cast<std::size_t>(line.position - 1), line.bytes.size(), line.bytes);
  }
  std::size_t changed = 0;
  // Counts bytes that end up different, not bytes the patch names: loading the same patch a second
  // time gives 0, and DOOM.EXE is then not rewritten.
  for (std::size_t i = 0; i < patched.size(); ++i) changed += patched[i] != exe.bytes[i];
  if (changed > 0) ReplaceFile(exe.file, patched);
  dos::PrintHostText(STDOUT_FILENO, "%s: loaded %s into DOOM.EXE (%zu bytes changed)\n", kTitle,
                     source.dos_name.c_str(), changed);
  return 0;
}

int Dehacked(int argc, char** argv) {
  // Comes before the argument count, since a lone --help would fail that test.
  if (dos::AnswerStandardOption(argc, argv, "dehacked", PrintHelp)) return 0;
  if (argc != 3) throw ToolError("usage: dehacked -save FILE | dehacked -load FILE (see --help)");
  // Only the option is folded to upper case; the file name goes on as typed, and ResolveName deals
  // with it.
  std::string option = dos::UpperAscii(argv[1]);
  if (option == "-SAVE") return Save(argv[2]);
  if (option == "-LOAD") return Load(argv[2]);
  throw ToolError("unknown option '" + std::string(argv[1]) + "': use -save or -load");
}

}  // namespace

// Errors thrown anywhere above end up in RunTool, which prints them after the title and returns 1.
int main(int argc, char** argv) {
  return RunTool(kTitle, Dehacked, argc, argv);
}
