/* DMGRAPH stand-in: "LUMP -e F" writes F, "LUMP -s F" changes DOOM.WAD in
   place. */
#include "standin.h"

int main(int argc, char **argv) {
  LogCall("DMGRAPH", argc, argv);
  if (argc == 4 && SameText(argv[2], "-e")) {
    if (!MakeFile(argv[3], argv[1])) return 1;
    printf("DMGRAPH: %s extracted to %s\n", argv[1], argv[3]);
    return 0;
  }
  if (argc == 4 && SameText(argv[2], "-s")) {
    if (!ChangeFile("DOOM.WAD")) return 1;
    printf("DMGRAPH: %s replaced by %s\n", argv[1], argv[3]);
    return 0;
  }
  printf("DMGRAPH: a lump, -e or -s, and a GIF file\n");
  return 1;
}
