/* DeHackEd stand-in: "-save F" writes the patch file F, "-load F" changes
   DOOM.EXE in place. */
#include "standin.h"

int main(int argc, char **argv) {
  LogCall("DEHACKED", argc, argv);
  if (argc == 3 && SameText(argv[1], "-save")) {
    if (!MakeFile(argv[2], "DeHackEd stand-in patch")) return 1;
    printf("DeHackEd: DOOM.EXE saved to %s\n", argv[2]);
    return 0;
  }
  if (argc == 3 && SameText(argv[1], "-load")) {
    if (!ChangeFile("DOOM.EXE")) return 1;
    printf("DeHackEd: %s loaded into DOOM.EXE\n", argv[2]);
    return 0;
  }
  printf("DeHackEd: -save or -load and a patch file\n");
  return 1;
}
