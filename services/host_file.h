// What the file channels need of an open host file beyond reading and
// writing at an offset, the same calls on every system: posix/host_file.cpp
// and win/host_file.cpp.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// Opens path as open(2) does with flags of O_RDONLY, O_WRONLY, O_RDWR,
// O_CREAT, O_EXCL and O_TRUNC: in binary, not inherited by commands, and
// without waiting (a FIFO with nobody at its other end fails a write-only open
// at once rather than hold the program; reads and writes then block as
// usual). A descriptor, or -1 with errno.
int OpenNoWait(const std::string& path, int flags, int mode = 0);
// Opens path for reading as open(2) does, in binary, not inherited by commands.
int OpenToRead(const std::string& path);
// Opens the existing entry at path as OpenNoWait does (flags O_RDONLY,
// O_WRONLY or O_RDWR), but never through a link at the name: a symbolic link
// there (Windows: any reparse point, a junction among them) fails with ELOOP.
// What the descriptor then holds is what is acted on, whatever the name comes
// to hold later.
int OpenNotFollowing(const std::string& path, int flags);
// Whether the open file has another name besides the one it was opened by (a
// hard link), asked of the descriptor itself.
bool OpenFileLinked(int fd);

// The names in a host directory, "." and ".." among them, in the system's
// order, in one block of bytes (a directory of a million names is a few
// megabytes, not a million strings): each name ends with a zero byte, and
// `starts` tells where each begins. Whether the whole directory could be read
// (names holds what was). (Windows: past 260 characters too.)
struct HostNames {
  std::string bytes;
  std::vector<std::uint32_t> starts;
  void Add(std::string_view name) {
    starts.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes.append(name);
    bytes.push_back('\0');
  }
  const char* At(std::uint32_t start) const { return bytes.data() + start; }
};
bool ListHostDirectory(const std::string& host_dir, HostNames& names);
// The same, a string a name, for a directory of a few names.
inline bool ListHostDirectory(const std::string& host_dir, std::vector<std::string>& names) {
  HostNames listed;
  bool whole = ListHostDirectory(host_dir, listed);
  names.clear();
  names.reserve(listed.starts.size());
  for (std::uint32_t start : listed.starts) names.emplace_back(listed.At(start));
  return whole;
}

// What tells a directory's listing from a later one: which directory it is
// and when its entries last changed (ns), with the host clock's time of the
// asking (ns, the clock those times are taken from). False when there is no
// such directory.
struct DirectoryStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t asked_ns = 0;
};
bool StampDirectory(const std::string& host_dir, DirectoryStamp& stamp);

// Whether two host paths name one file: one name twice, spelled otherwise,
// a second name of it or a link to it. Told by the device and inode; on
// Windows, whose stat gives every file inode 0, by the volume's serial number
// and the file's index. False when either cannot be examined.
bool SameHostFile(const std::string& a, const std::string& b);

// Bytes at a 64-bit offset, as pread and pwrite: a count, or -1 with errno.
std::int64_t ReadAtOffset(int fd, void* buf, std::size_t n, std::int64_t at);
std::int64_t WriteAtOffset(int fd, const void* buf, std::size_t n, std::int64_t at);
// One piece of a gathered write.
struct WritePiece {
  const char* data;
  std::size_t length;
};
// The pieces one after another at a 64-bit offset, as pwritev (at most
// kMaxWritePieces of them): a count of bytes written, or -1 with errno.
constexpr int kMaxWritePieces = 1024;
std::int64_t WritePiecesAtOffset(int fd, const WritePiece* pieces, int count, std::int64_t at);

// Has the file system set aside the room of bytes [at, at + len), the file
// growing to at + len when it is shorter: 0, an errno, EOPNOTSUPP where the
// file system has no way to do it.
int ReserveRoom(int fd, std::int64_t at, std::int64_t len);

// Whether a device or a pipe itself (not a link to one) is at path: such a
// name is written in place, never replaced.
bool DeviceAt(const std::string& path);

// Renames from to to, which must not exist; never replaces anything: 0 or an
// errno (EEXIST when to exists). The caller tells the directory index
// (dos_names.h) of the change.
int RenameWithoutReplacing(const std::string& from, const std::string& to);

// Makes the entries of host_dir as they are now (names made, renamed or
// removed) last through a power cut: 0 or an errno (0 too where the file
// system cannot sync a directory).
int SyncDirectory(const std::string& host_dir);
// Whether a regular file (not a link, not a directory) that belongs to the
// calling user is at path.
bool OwnFileAt(const std::string& path);
// Makes the contents of the file at path, written by whatever process, last
// through a power cut: 0 or an errno.
int SyncFile(const std::string& path);

// When a file's contents and its status last changed, in nanoseconds (to the
// second where the system's stat tells no more).
struct FileTimes {
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileTimes&) const = default;
};
FileTimes TimesOf(const struct stat& st);
// Sets fd's modification time back to modified_ns (its access time stays).
void SetModifiedTime(int fd, std::int64_t modified_ns);

// The offset of the first hole in fd (its length when it has none); -1 when
// the system cannot tell.
std::int64_t FirstHole(int fd);

// An exclusive lock on fd's file, not waiting, held until fd closes: 0,
// EWOULDBLOCK while another holder has it, or the errno of a file system
// without locks.
int TryLockFile(int fd);

// Whether the file at path can be changed in place now: 0; EACCES when it is
// read-only (no write permission bits, the read-only attribute) or this user
// may not write it; EBUSY when another program holds it (a lock, or on
// Windows an open without sharing); another errno when it cannot be opened.
int InPlaceRefusal(const std::string& path);

// Whether the entry at path is a link rather than a file of its own: a
// symbolic link (dangling or not), a reparse point, or a file with more than
// one name (a hard link).
bool LinkedEntry(const std::string& path);

// A shared writable mapping of fd's first len bytes, or nullptr where there is
// none to be had (the caller then writes through the descriptor).
char* MapShared(int fd, std::size_t len);
void Unmap(char* map, std::size_t len);
// Copies n bytes into a mapping made by MapShared: false, with nothing more
// stored, when the file was cut short under the mapping by another program
// (the pages past its new end are gone, and touching them would end the
// program with SIGBUS).
bool StoreMapped(char* to, const char* from, std::size_t n);

// Makes what was written to fd, through the descriptor and through its
// mapping (map, len; none when map is nullptr), last through a power cut:
// 0 or an errno.
int SyncFile(int fd, char* map, std::size_t len);

}  // namespace dos
