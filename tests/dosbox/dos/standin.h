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

/* The byte at `at` of the file, or -1. (This C library seeks only within
   the first 32K.) */
static int ByteAt(const char* file, long at) {
  FILE* f = fopen(file, "rb");
  unsigned char c;
  int value = -1;
  if (!f) return -1;
  if (fseek(f, at, SEEK_SET) == 0 && fread(&c, 1, 1, f) == 1) value = c;
  fclose(f);
  return value;
}

/* Changes the file in place, as a tool that patches it does: the byte at
   `at` becomes value. 0 when that failed. */
static int SetByteAt(const char* file, long at, int value) {
  FILE* f = fopen(file, "r+b");
  char c = (char)value;
  int done;
  if (!f) return 0;
  done = fseek(f, at, SEEK_SET) == 0 && fwrite(&c, 1, 1, f) == 1;
  fclose(f);
  return done;
}

/* The number after `word` and a blank at the start of the file, or -1 when
   the file does not begin so: what a save or a backup of a stand-in holds. */
static int SavedValue(const char* file, const char* word) {
  FILE* f = fopen(file, "rb");
  char line[80];
  size_t n = strlen(word);
  int value = -1;
  if (!f) return -1;
  if (fgets(line, sizeof line, f) && strncmp(line, word, n) == 0 && line[n] == ' ')
    value = atoi(line + n + 1);
  fclose(f);
  return value;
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
