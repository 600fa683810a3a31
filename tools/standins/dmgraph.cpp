// DMGRAPH: stand-in for the DMGRAPH graphics tool, for the demo DOOM directory
// and the tests. It moves a lump's data of DOOM.WAD out to a file and back in,
// byte for byte, without converting images. It is not the DOS program.

#include <cstdio>
#include <string>

#include "ascii.h"
#include "conversion.h"
#include "host_text.h"
#include "standard_options.h"
#include "standin_files.h"
#include "wad.h"

using namespace standin;

namespace {

constexpr const char* kTitle = "DMGRAPH stand-in";

void PrintHelp() {
  dos::PrintHostText(
      STDOUT_FILENO,
      "dmgraph - DMGRAPH stand-in for the Voskar TC demo and tests (not the real DMGRAPH)\n"
      "\n"
      "usage: dmgraph LUMP -e FILE   write the data of lump LUMP of DOOM.WAD to FILE\n"
      "       dmgraph LUMP -s FILE   replace the data of lump LUMP of DOOM.WAD by FILE\n"
      "\n"
      "DOOM.WAD is taken from the current directory. Lump names are matched without\n"
      "regard to letter case; of several lumps of one name the last is used, as DOOM\n"
      "does. The data is copied as it is; no image is converted. After -s, DOOM.WAD is\n"
      "rewritten in canonical layout: header, lump data in directory order, directory.\n"
      "Options may be given in any letter case. On any error it changes nothing and\n"
      "ends with a non-zero exit status.\n");
}

// Both directions share the steps up to finding the lump; they part only once DOOM.WAD has been
// read and the lump is known to exist.
int Dmgraph(int argc, char** argv) {
  if (dos::AnswerStandardOption(argc, argv, "dmgraph", PrintHelp)) return 0;
  if (argc != 4) throw ToolError("usage: dmgraph LUMP -e FILE | dmgraph LUMP -s FILE (see --help)");
  std::string lump_name = argv[1], option = dos::UpperAscii(argv[2]);
  // With this settled before any file is touched, whatever is not -E further down must be -S.
  if (option != "-E" && option != "-S")
    throw ToolError("unknown option '" + std::string(argv[2]) + "': use -e or -s");
  // A WAD directory entry has 8 bytes for the name, so a longer one could never match.
  if (lump_name.empty() || lump_name.size() > 8)
    throw ToolError("'" + lump_name + "' is not a lump name (1 to 8 characters)");

  // For -s FILE is the input and must exist; for -e it is the output and may be new.
  NamedFile file = ResolveName(argv[3], option == "-S");
  NamedFile wad_file = ResolveName(conversion::kDoomWad, true);
  Wad wad = ParseWad(ReadDosFile(wad_file), wad_file.dos_name);
  auto index = FindLump(wad, lump_name);
  // Tests whether there is an index, not its value: index 0 is a valid lump.
  if (!index) throw ToolError("DOOM.WAD has no lump " + dos::UpperAscii(lump_name));
  // A reference, not a copy: the assignment for -s below has to change wad itself, which is what
  // SerializeWad writes out. Adding or removing lumps while it is in use could leave it dangling.
  Lump& lump = wad.lumps[*index];

  if (option == "-E") {
    // Without this, exporting to DOOM.WAD would leave just one lump's data where the whole WAD
    // was.
    if (file.exists && SameFile(file, wad_file))
      throw ToolError("will not write a lump over DOOM.WAD itself");
    ReplaceFile(file, lump.data);
    dos::PrintHostText(STDOUT_FILENO, "%s: wrote lump %s of DOOM.WAD (%zu bytes) to %s\n", kTitle,
                       lump.Name().c_str(), lump.data.size(), file.dos_name.c_str());
    return 0;
  }
  // The new data may be longer or shorter than the old. No offsets need mending here, because
  // SerializeWad lays out all lumps afresh.
  lump.data = ReadDosFile(file);
  ReplaceFile(wad_file, SerializeWad(wad));
  dos::PrintHostText(STDOUT_FILENO, "%s: replaced lump %s of DOOM.WAD with %s (%zu bytes)\n",
                     kTitle, lump.Name().c_str(), file.dos_name.c_str(), lump.data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool(kTitle, Dmgraph, argc, argv);
}
