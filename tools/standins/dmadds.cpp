// DMADDS: stand-in for the DMADDS WAD tool, for the demo DOOM directory and the
// tests. It checks that a WAD is sound and writes a fresh copy of it under
// another name, in canonical layout. It is not the DOS program.

#include <cstdio>
#include <string>

#include "host_text.h"
#include "standard_options.h"
#include "standin_files.h"
#include "wad.h"

using namespace standin;

namespace {

constexpr const char* kTitle = "DMADDS stand-in";

void PrintHelp() {
  dos::PrintHostText(
      STDOUT_FILENO,
      "dmadds - DMADDS stand-in for the Voskar TC demo and tests (not the real DMADDS)\n"
      "\n"
      "usage: dmadds SOURCE TARGET   check that SOURCE is a WAD, then write TARGET\n"
      "                              holding the lumps of SOURCE\n"
      "\n"
      "TARGET is written in canonical layout: header, lump data in directory order,\n"
      "directory. On any error it changes nothing and ends with a non-zero exit status.\n");
}

int Dmadds(int argc, char** argv) {
  if (dos::AnswerStandardOption(argc, argv, "dmadds", PrintHelp)) return 0;
  if (argc != 3) throw ToolError("usage: dmadds SOURCE TARGET (see --help)");
  NamedFile source = ResolveName(argv[1], true);
  NamedFile target = ResolveName(argv[2], false);
  Wad wad = ParseWad(ReadDosFile(source), source.dos_name);
  ReplaceFile(target, SerializeWad(wad));
  dos::PrintHostText(STDOUT_FILENO, "%s: wrote %s from %s (%zu lumps)\n", kTitle,
                     target.dos_name.c_str(), source.dos_name.c_str(), wad.lumps.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool(kTitle, Dmadds, argc, argv);
}
