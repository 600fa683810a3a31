/* DMADDS stand-in: "A B" writes B. It reports on standard error, which DOS
   does not redirect: its words reach only the DOS screen. */
#include "standin.h"

int main(int argc, char **argv) {
  LogCall("DMADDS", argc, argv);
  if (argc != 3 || !MakeFile(argv[2], "PWAD")) {
    fputs("DMADDS: a source WAD and a target WAD\n", stderr);
    return 1;
  }
  fprintf(stderr, "DMADDS: %s made from %s\n", argv[2], argv[1]);
  return 0;
}
