/* Does what its arguments say, in order:
     out=TEXT   TEXT and a line end on standard output ("_" for a blank)
     err=TEXT   the same on standard error
     box        a line of code page 437 box characters on standard output
     make=NAME  creates the file NAME with one line
     wait=NAME  waits until there is a file NAME
     key        waits for a key
     spin       runs for ever
     exit=N     ends with status N */
#include "standin.h"

static void Say(FILE *to, const char *text) {
  for (; *text; text++) fputc(*text == '_' ? ' ' : *text, to);
  fputc('\n', to);
}

int main(int argc, char **argv) {
  int i, status = 0;
  for (i = 1; i < argc; i++) {
    char *a = argv[i];
    if (strncmp(a, "out=", 4) == 0) Say(stdout, a + 4);
    if (strncmp(a, "err=", 4) == 0) Say(stderr, a + 4);
    if (strcmp(a, "box") == 0) Say(stdout, "\311\315\273");
    if (strncmp(a, "make=", 5) == 0) MakeFile(a + 5, "made");
    if (strncmp(a, "wait=", 5) == 0) {
      FILE *f;
      while ((f = fopen(a + 5, "rb")) == NULL) {
      }
      fclose(f);
    }
    if (strcmp(a, "key") == 0) {
      fflush(stdout);
      getchar();
    }
    if (strcmp(a, "spin") == 0) {
      fflush(stdout);
      for (;;) {
      }
    }
    if (strncmp(a, "exit=", 5) == 0) status = atoi(a + 5);
  }
  return status;
}
