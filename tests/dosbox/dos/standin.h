/* What the DOS stand-ins share. Compiled by bcc -ansi -Md into .COM images. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Where each stand-in notes how it was called, one line a call. */
#define CALLS_LOG "CALLS.LOG"

static int SameText(const char* a, const char* b) {
  while (*a && *b) {
    char x = *a++, y = *b++;
    if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
    if (x != y) return 0;
  }
  return *a == *b;
}

/* Appends "NAME arg arg ..." to CALLS.LOG. (This C library's DOS "a" mode
   writes from the start of the file, so the end is sought by hand.) */
static void LogCall(const char* name, int argc, char** argv) {
  FILE* log = fopen(CALLS_LOG, "r+");
  int i;
  if (log)
    fseek(log, 0L, SEEK_END);
  else
    log = fopen(CALLS_LOG, "w");
  if (!log) return;
  fputs(name, log);
  for (i = 1; i < argc; i++) {
    fputc(' ', log);
    fputs(argv[i], log);
  }
  fputs("\r\n", log);
  fclose(log);
}

/* Changes the file in place, as a tool that patches it does: one byte gets
   its lowest bit turned over (twice gives it back), the last one or the one
   at 30000 (this C library seeks only within the first 32K). 0 when that
   failed. */
static int ChangeFile(const char* file) {
  FILE* f = fopen(file, "r+b");
  long n = 0;
  char c;
  if (!f) return 0;
  /* fread, not fgetc: this library's fgetc gives a byte 255 as EOF. */
  while (n <= 30000L && fread(&c, 1, 1, f) == 1) n++;
  if (n == 0 || fseek(f, n - 1, SEEK_SET) != 0 || fread(&c, 1, 1, f) != 1) {
    fclose(f);
    return 0;
  }
  fseek(f, n - 1, SEEK_SET);
  c = (char)(c ^ 1);
  fwrite(&c, 1, 1, f);
  fclose(f);
  return 1;
}

/* Creates or replaces the file with one line of text; 0 when that failed. */
static int MakeFile(const char* file, const char* text) {
  FILE* f = fopen(file, "w");
  if (!f) return 0;
  fputs(text, f);
  fputs("\r\n", f);
  fclose(f);
  return 1;
}
