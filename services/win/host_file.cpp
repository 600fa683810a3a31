// Open host files on Windows. The lock is a byte-range lock far past any
// data (LockFileEx), so that two holders exclude each other while reads and
// writes, which a lock on the data itself would refuse, go on. Shared
// mappings are views of a file mapping object; there is no telling of holes.
#include "host_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, whose types it uses
#include <winternl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

// Reads and writes at an offset move the handle's file pointer there and go
// without an OVERLAPPED, which on a handle for synchronous I/O moves the
// pointer all the same: given one, Wine asks its server to post a completion
// for every call, a round trip that costs more than the call itself. Where the
// pointer cannot be set, the offset goes in an OVERLAPPED.
bool MovePointer(HANDLE h, std::int64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = at;
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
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

int OpenNotFollowing(const std::string& path, int flags) {
  const int how = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const DWORD access = how == O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                       : how == O_WRONLY ? GENERIC_WRITE
                                         : GENERIC_READ;
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWith(dos_win::ErrnoOf(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    int err = dos_win::ErrnoOf(GetLastError());
    CloseHandle(h);
    return FailWith(err);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(h);
    return FailWith(ELOOP);
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), how | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

bool OpenFileLinked(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(HandleOf(fd), &info) && info.nNumberOfLinks > 1;
}

std::int64_t ReadAtOffset(int fd, void* buf, std::size_t n, std::int64_t at) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED o = At(at);
  DWORD got = 0;
  if (ReadFile(h, buf, Chunk(n), &got, MovePointer(h, at) ? nullptr : &o)) return got;
  DWORD err = GetLastError();
  if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
  return FailWith(dos_win::ErrnoOf(err));
}

std::int64_t WriteAtOffset(int fd, const void* buf, std::size_t n, std::int64_t at) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return FailWith(EBADF);
  OVERLAPPED o = At(at);
  DWORD put = 0;
  if (WriteFile(h, buf, Chunk(n), &put, MovePointer(h, at) ? nullptr : &o)) return put;
  return FailWith(dos_win::ErrnoOf(GetLastError()));
}

// Windows has no gathered write at an offset for ordinary handles: one
// write a piece, stopping at the first short one as pwritev does.
std::int64_t WritePiecesAtOffset(int fd, const WritePiece* pieces, int count, std::int64_t at) {
  std::int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    std::int64_t w = WriteAtOffset(fd, pieces[i].data, pieces[i].length, at + done);
    if (w < 0) return done > 0 ? done : w;
    done += w;
    if (static_cast<std::size_t>(w) < pieces[i].length) break;
  }
  return done;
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
  if (MoveFileExW(dos_win::WidePath(from).c_str(), dos_win::WidePath(to).c_str(),
                  MOVEFILE_WRITE_THROUGH))
    return 0;
  return dos_win::ErrnoOf(GetLastError());
}

// A directory's entries are flushed through a handle of the directory
// itself. A file system that gives no such handle for writing (FAT, a
// network share) is left to its own writing: there is nothing more to ask.
int SyncDirectory(const std::string& host_dir) {
  HANDLE h = CreateFileW(dos_win::WidePath(host_dir).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int err = FlushFileBuffers(h) ? 0 : dos_win::ErrnoOf(GetLastError());
  CloseHandle(h);
  return err == EACCES ? 0 : err;
}

// Files in a directory the user may change are the user's to remove: a
// plain file, not a reparse point, will do.
bool OwnFileAt(const std::string& path) {
  DWORD attrs = GetFileAttributesW(dos_win::WidePath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES &&
         (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// FlushFileBuffers needs a handle that may write; a file that may not be
// opened so (read-only) is left to the system's own writing.
int SyncFile(const std::string& path) {
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int err = dos_win::ErrnoOf(GetLastError());
    return err == EACCES ? 0 : err;
  }
  int err = FlushFileBuffers(h) ? 0 : dos_win::ErrnoOf(GetLastError());
  CloseHandle(h);
  return err;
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
  FILE_STANDARD_INFO info;
  bool shared = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
                info.NumberOfLinks > 1;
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

// Windows refuses to cut short a file while a view of it is mapped
// (ERROR_USER_MAPPED_FILE), so a store never meets a page that is gone.
bool StoreMapped(char* to, const char* from, std::size_t n) {
  std::memcpy(to, from, n);
  return true;
}

void Unmap(char* map, std::size_t len) {
  // The view's pages go to the file's cache, where FlushFileBuffers on the
  // handle finds them, as it finds what WriteFile left there.
  FlushViewOfFile(map, len);
  UnmapViewOfFile(map);
}

int SyncFile(int fd, char* map, std::size_t len) {
  if (map && !FlushViewOfFile(map, len)) return dos_win::ErrnoOf(GetLastError());
  return FlushFileBuffers(HandleOf(fd)) ? 0 : dos_win::ErrnoOf(GetLastError());
}

bool ListHostDirectory(const std::string& host_dir, HostNames& names) {
  names = {};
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
    names.Add(dos_win::Narrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return whole;
}

namespace {

// Ticks of 100 ns since 1601 in nanoseconds, which pass 2^63 in 1893: only
// ever compared, they wrap around.
std::int64_t Nanoseconds(std::uint64_t ticks) {
  return static_cast<std::int64_t>(ticks * 100);
}
std::int64_t Nanoseconds(const FILETIME& t) {
  return Nanoseconds((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

// A directory is told by its file index and its time of change, which the
// file system keeps with the directory itself (FileInternalInformation,
// FileBasicInfo); the volume is not asked and the device stays 0. Its serial
// number, in GetFileInformationByHandle and FileIdInfo, is read afresh on
// every call, under Wine a round trip to the mount manager that costs more
// than the rest of a look-up; and a path names a directory of one volume
// until another volume is mounted there. Where those cannot be had, the
// handle's information says it all.
bool StampDirectory(const std::string& host_dir, DirectoryStamp& stamp) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  HANDLE h = CreateFileW(dos_win::WidePath(host_dir).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic;
  FILE_INTERNAL_INFORMATION index;
  IO_STATUS_BLOCK io;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = false;
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      NtQueryInformationFile(h, &io, &index, sizeof index, FileInternalInformation) >= 0) {
    ok = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stamp.device = 0;
    stamp.inode = static_cast<std::uint64_t>(index.IndexNumber.QuadPart);
    stamp.modified_ns = Nanoseconds(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart));
  } else if (GetFileInformationByHandle(h, &info)) {
    ok = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.modified_ns = Nanoseconds(info.ftLastWriteTime);
  }
  CloseHandle(h);
  if (!ok) return false;
  stamp.asked_ns = Nanoseconds(now);
  return true;
}

namespace {

// The volume and the file of a path, links followed, as a 128-bit file id
// where the file system has one (ReFS) and the 64-bit index where not.
bool FileIdentity(const std::string& path, FILE_ID_INFO& id) {
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) != 0;
  if (!ok) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
      id = FILE_ID_INFO{};
      id.VolumeSerialNumber = info.dwVolumeSerialNumber;
      std::uint64_t index =
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      std::memcpy(id.FileId.Identifier, &index, sizeof index);
      ok = true;
    }
  }
  CloseHandle(h);
  return ok;
}

}  // namespace

bool SameHostFile(const std::string& a, const std::string& b) {
  FILE_ID_INFO ia, ib;
  if (!FileIdentity(a, ia) || !FileIdentity(b, ib)) return false;
  return ia.VolumeSerialNumber == ib.VolumeSerialNumber &&
         std::memcmp(ia.FileId.Identifier, ib.FileId.Identifier, sizeof ia.FileId.Identifier) == 0;
}

}  // namespace dos
