// Open host files on Windows. The lock is a byte-range lock far past any
// data (LockFileEx), so that two holders exclude each other while reads and
// writes, which a lock on the data itself would refuse, go on. Shared
// mappings are views of a file mapping object; there is no telling of holes.
#include "host_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "dos_names.h"
#include "win_text.h"

namespace dos {

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62: no file reaches it

int FailWith(int err) {
  errno = err;
  return -1;
}

OVERLAPPED At(std::int64_t at) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at & 0xffffffffu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  return o;
}

// One call moves at most 1 GiB; the callers go on with the rest.
DWORD Chunk(std::size_t n) {
  return n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
}

}  // namespace

// Opening a file never waits for a peer on Windows.
int OpenNoWait(const std::string& path, int flags, int mode) {
  if (flags & O_CREAT) DropDirectoryIndex();
  return _wopen(dos_win::WidePath(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

int OpenToRead(const std::string& path) {
  return OpenNoWait(path, O_RDONLY);
}

std::int64_t ReadAtOffset(int fd, void* buf, std::size_t n, std::int64_t at) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED o = At(at);
  DWORD got = 0;
  if (ReadFile(h, buf, Chunk(n), &got, &o)) return got;
  DWORD err = GetLastError();
  if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
  return FailWith(dos_win::ErrnoOf(err));
}

std::int64_t WriteAtOffset(int fd, const void* buf, std::size_t n, std::int64_t at) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED o = At(at);
  DWORD put = 0;
  if (WriteFile(h, buf, Chunk(n), &put, &o)) return put;
  return FailWith(dos_win::ErrnoOf(GetLastError()));
}

// A larger end of file has NTFS allocate the clusters up to it at once; bytes
// inside a file that is not sparse have theirs.
int ReserveRoom(int fd, std::int64_t at, std::int64_t len) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return dos_win::ErrnoOf(GetLastError());
  if (at + len <= size.QuadPart) return 0;
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = at + len;
  if (SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) return 0;
  return dos_win::ErrnoOf(GetLastError());
}

// Devices have names of their own (CON, NUL), never a file's in a directory.
bool DeviceAt(const std::string&) {
  return false;
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  DropDirectoryIndex();
  if (MoveFileExW(dos_win::WidePath(from).c_str(), dos_win::WidePath(to).c_str(),
                  MOVEFILE_WRITE_THROUGH))
    return 0;
  return dos_win::ErrnoOf(GetLastError());
}

FileTimes TimesOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtime) * 1000000000,
          static_cast<std::int64_t>(st.st_ctime) * 1000000000};
}

void SetModifiedTime(int fd, std::int64_t modified_ns) {
  // FILETIME: 100 ns since 1601, 11644473600 s before 1970.
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(modified_ns / 100 + 116444736000000000LL);
  FILETIME ft{t.LowPart, t.HighPart};
  SetFileTime(HandleOf(fd), nullptr, nullptr, &ft);
}

std::int64_t FirstHole(int) {
  return -1;
}

int TryLockFile(int fd) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return 0;
  DWORD err = GetLastError();
  return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                : dos_win::ErrnoOf(err);
}

int InPlaceRefusal(const std::string& path) {
  std::wstring wide = dos_win::Wide(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return dos_win::ErrnoOf(GetLastError());
  if (attrs & FILE_ATTRIBUTE_READONLY) return EACCES;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return EBUSY;
    return dos_win::ErrnoOf(err);
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  bool held = !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  CloseHandle(h);  // closing lets go of a lock taken here
  return held ? EBUSY : 0;
}

bool LinkedEntry(const std::string& path) {
  std::wstring wide = dos_win::Wide(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  HANDLE h = CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool shared = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1;
  CloseHandle(h);
  return shared;
}

char* MapShared(int fd, std::size_t len) {
  if (len == 0) return nullptr;
  // The mapping object covers the file as it is (a size of 0 never grows
  // it); the view it gives keeps it alive after its handle is closed.
  HANDLE mapping = CreateFileMappingW(HandleOf(fd), nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, len);
  CloseHandle(mapping);
  return static_cast<char*>(view);
}

void Unmap(char* map, std::size_t len) {
  // The view's pages go to the file's cache, where FlushFileBuffers on the
  // handle finds them, as it finds what WriteFile left there.
  FlushViewOfFile(map, len);
  UnmapViewOfFile(map);
}

bool ListHostDirectory(const std::string& host_dir, std::vector<std::string>& names) {
  names.clear();
  std::string pattern = host_dir;
  for (char& c : pattern)
    if (c == '/') c = '\\';
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(dos_win::WidePath(pattern).c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    names.push_back(dos_win::Narrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return whole;
}

namespace {

std::int64_t Nanoseconds(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
         100;
}

}  // namespace

bool StampDirectory(const std::string& host_dir, DirectoryStamp& stamp) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  HANDLE h = CreateFileW(dos_win::WidePath(host_dir).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0 &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(h);
  if (!ok) return false;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.modified_ns = Nanoseconds(info.ftLastWriteTime);
  stamp.asked_ns = Nanoseconds(now);
  return true;
}

}  // namespace dos
