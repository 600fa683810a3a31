/* The physical limit on Windows: a small C program doing the least applying a
 * string table needs, with no check and no screen.
 *
 *   kelpo_limit_win TABLE EXE   maps the table, stores each lone short record
 *                               inside EXE into a mapping of EXE
 *                               (CreateFileMapping, MapViewOfFile) and writes
 *                               each run of adjacent records with one
 *                               WriteFile
 *   kelpo_limit_win --version   starts and ends: the start-up alone, as small
 *                               as a Windows program's start-up gets */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void die(const char* what) {
  fprintf(stderr, "kelpo_limit_win: %s failed (%lu)\n", what, (unsigned long)GetLastError());
  exit(1);
}

static const char* table;  /* the mapped table */
static LONGLONG table_len; /* its length */
static LONGLONG p;         /* next byte of the table */

static HANDLE exe;
static char* exe_map; /* mapped on first use */
static LONGLONG exe_len;

/* One run of adjacent records, written with one WriteFile. */
static char run[1 << 20];
static DWORD run_len;
static LONGLONG run_at;

static void write_at(const char* data, DWORD n, LONGLONG at) {
  OVERLAPPED o;
  DWORD put = 0;
  memset(&o, 0, sizeof o);
  o.Offset = (DWORD)(at & 0xffffffff);
  o.OffsetHigh = (DWORD)(at >> 32);
  if (!WriteFile(exe, data, n, &put, &o) || put != n) die("WriteFile");
}

static void flush(void) {
  if (run_len > 0) write_at(run, run_len, run_at);
  run_len = 0;
}

static LONGLONG number(char stop) {
  LONGLONG v = 0;
  for (; p < table_len && table[p] != stop; ++p)
    if (table[p] >= '0' && table[p] <= '9') v = v * 10 + (table[p] - '0');
  ++p;
  return v;
}

static const char* map_whole(HANDLE h, DWORD protect, DWORD access) {
  HANDLE m = CreateFileMappingW(h, NULL, protect, 0, 0, NULL);
  if (!m) die("CreateFileMapping");
  void* view = MapViewOfFile(m, access, 0, 0, 0);
  if (!view) die("MapViewOfFile");
  CloseHandle(m); /* the view keeps the mapping */
  return view;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("kelpo_limit_win");
    return 0;
  }
  if (argc != 3) {
    fputs("usage: kelpo_limit_win TABLE EXE | --version\n", stderr);
    return 2;
  }
  HANDLE t = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  exe = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, NULL);
  LARGE_INTEGER tl, el;
  if (t == INVALID_HANDLE_VALUE || exe == INVALID_HANDLE_VALUE || !GetFileSizeEx(t, &tl) ||
      !GetFileSizeEx(exe, &el))
    die("CreateFile");
  table_len = tl.QuadPart;
  exe_len = el.QuadPart;
  table = map_whole(t, PAGE_READONLY, FILE_MAP_READ);
  p = 27;
  LONGLONG count = number('\n');
  for (LONGLONG k = 0; k < count && p < table_len; ++k) {
    p += 3;
    LONGLONG at = number(',') - 1;
    LONGLONG len = number('\n');
    const char* data = table + p;
    p += len + 2;
    if (len <= 0) continue;
    if (run_len > 0 && at == run_at + run_len && run_len + len <= (LONGLONG)sizeof run) {
      memcpy(run + run_len, data, (size_t)len);
      run_len += (DWORD)len;
      continue;
    }
    flush();
    if (len < 4096 && at + len <= exe_len) {
      if (!exe_map) exe_map = (char*)map_whole(exe, PAGE_READWRITE, FILE_MAP_WRITE);
      memcpy(exe_map + at, data, (size_t)len);
      continue;
    }
    if (len >= (LONGLONG)sizeof run) { /* larger than a run: straight from the table */
      write_at(data, (DWORD)len, at);
      continue;
    }
    memcpy(run, data, (size_t)len);
    run_len = (DWORD)len;
    run_at = at;
  }
  flush();
  return 0;
}
