/* DMGRAPH stand-in: each lump is one byte of DOOM.WAD (at 4 plus a slot the
   name gives). "LUMP -e F" writes F, the lump's name and its byte; "LUMP -s F"
   puts back the byte of such a file, or replaces the lump from any other. */
#include "standin.h"

static long LumpAt(const char* lump) {
  int sum = 0;
  for (; *lump; lump++) sum += (*lump >= 'a' && *lump <= 'z') ? *lump - 'a' + 'A' : *lump;
  return 4L + sum % 32;
}

int main(int argc, char **argv) {
  LogCall("DMGRAPH", argc, argv);
  if (argc == 4 && SameText(argv[2], "-e")) {
    FILE* f;
    int value = ByteAt("DOOM.WAD", LumpAt(argv[1]));
    if (value < 0 || !(f = fopen(argv[3], "w"))) return 1;
    fprintf(f, "%s %d\r\n", argv[1], value);
    fclose(f);
    printf("DMGRAPH: %s extracted to %s\n", argv[1], argv[3]);
    return 0;
  }
  if (argc == 4 && SameText(argv[2], "-s")) {
    int value = SavedValue(argv[3], argv[1]);
    if (!SetByteAt("DOOM.WAD", LumpAt(argv[1]), value >= 0 ? value : 'R')) return 1;
    printf("DMGRAPH: %s replaced by %s\n", argv[1], argv[3]);
    return 0;
  }
  printf("DMGRAPH: a lump, -e or -s, and a GIF file\n");
  return 1;
}
