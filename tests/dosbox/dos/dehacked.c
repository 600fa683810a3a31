/* DeHackEd stand-in: "-save F" writes the patch file F, which keeps the state
   of DOOM.EXE (here one byte, at 30000); "-load F" puts a state saved so back,
   and patches DOOM.EXE for any other patch file. */
#include "standin.h"

#define PATCHED_AT 30000L
#define SAVED "DeHackEd-stand-in-state"

int main(int argc, char **argv) {
  LogCall("DEHACKED", argc, argv);
  if (argc == 3 && SameText(argv[1], "-save")) {
    FILE* f;
    int state = ByteAt("DOOM.EXE", PATCHED_AT);
    if (state < 0 || !(f = fopen(argv[2], "w"))) return 1;
    fprintf(f, "%s %d\r\n", SAVED, state);
    fclose(f);
    printf("DeHackEd: DOOM.EXE saved to %s\n", argv[2]);
    return 0;
  }
  if (argc == 3 && SameText(argv[1], "-load")) {
    int state = SavedValue(argv[2], SAVED);
    if (!SetByteAt("DOOM.EXE", PATCHED_AT, state >= 0 ? state : 'P')) return 1;
    printf("DeHackEd: %s loaded into DOOM.EXE\n", argv[2]);
    return 0;
  }
  printf("DeHackEd: -save or -load and a patch file\n");
  return 1;
}
