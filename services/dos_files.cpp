// The facade's files: the lock on the current directory, files by their DOS
// names, and the numbered channels (dos_services.h).
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "directory_lock.h"
#include "dos_machine.h"
#include "dos_names.h"
#include "dos_services.h"
#include "file_search.h"
#include "host_file.h"
#include "host_path.h"
#include "whole_file.h"

namespace dos {

namespace {

// Whether a host name is one the whole-file writer gives its temporaries:
// ".~", the target's name, the mark, six letters or digits.
bool WriterTemporary(std::string_view name) {
  const std::string_view mark = kTemporaryMark;
  if (name.size() < 3 + mark.size() + 6 || name.compare(0, 2, ".~") != 0) return false;
  std::size_t at = name.size() - 6 - mark.size();
  if (name.compare(at, mark.size(), mark) != 0) return false;
  for (std::size_t i = at + mark.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A file system that keeps no such locks (some network mounts).
bool LocksUnsupported(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

}  // namespace

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; nothing else makes such names, and no one else writes
// here while the directory is held. Only the user's own plain files go; a
// directory that keeps its entries (read-only) keeps them silently.
void RemoveWriterTemporaries() {
  // Only the temporaries are copied out of the listing, which may be long.
  std::vector<std::string> temporaries;
  for (std::string_view entry : DirectoryEntries("."))
    if (WriterTemporary(entry)) temporaries.emplace_back(entry);
  for (const std::string& name : temporaries) {
    if (!OwnFileAt(name)) continue;
    std::error_code ec;
    std::filesystem::remove(HostPath(name), ec);
  }
}

bool LockCurrentDirectory(int wait_ms) {
  Machine& m = M();
  if (m.directory_held) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  DirectoryLock lock = kNoDirectoryLock;
  while (int err = TryLockDirectory(".", lock)) {
    if (LocksUnsupported(err)) {
      lock = kNoDirectoryLock;
      break;
    }
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  m.directory_lock = lock;  // let go when the process ends
  m.directory_held = true;
  // What the run proves from here on is read under the lock.
  DropDirectoryIndex();
  RemoveWriterTemporaries();
  DropDirectoryIndex();
  return true;
}

void ClearStaleTemporaries() {
  Machine& m = M();
  if (m.directory_held) return;
  DirectoryLock lock = kNoDirectoryLock;
  // Held by another run, its temporaries may be in the making.
  if (TryLockDirectory(".", lock) != 0) return;
  RemoveWriterTemporaries();
  UnlockDirectory(lock);
  DropDirectoryIndex();
}

bool CurrentDirectoryLocked() {
  if (M().directory_lock != kNoDirectoryLock) return false;
  DirectoryLock lock;
  int err = TryLockDirectory(".", lock);
  if (err == 0) UnlockDirectory(lock);  // it was free: let go at once
  return err == EWOULDBLOCK;
}

std::int64_t FileLength(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) return -1;
  std::error_code ec;
  std::filesystem::path path = HostPath(f.path);
  if (!std::filesystem::is_regular_file(path, ec)) return -1;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string FileDigest(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) return {};
  int fd = OpenToRead(f.path);
  if (fd < 0) RunTimeError(ErrorFromErrno(errno));
  // 64-bit words folded by multiplication: fast, and any change of a byte
  // or of the length changes the digest but for chance.
  std::uint64_t h = 0x9e3779b97f4a7c15u, length = 0;
  // One buffer for the life of the program, small enough to stay in the
  // cache: a run takes many digests, and a new large buffer each time would
  // cost its pages anew. Not cleared first: only the bytes read are looked at.
  constexpr std::size_t kBufSize = 64 * 1024;
  static const std::unique_ptr<char[]> buf(new char[kBufSize]);
  for (;;) {
    std::int64_t got = ReadAtOffset(fd, buf.get(), kBufSize, static_cast<std::int64_t>(length));
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      RunTimeError(ErrorFromErrno(err));
    }
    if (got == 0) break;
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t whole = n / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, buf.get() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdu;
      h ^= h >> 32;
    }
    for (std::size_t i = whole; i < n; ++i) {
      h = (h ^ static_cast<unsigned char>(buf[i])) * 0xc4ceb9fe1a85ec53u;
      h ^= h >> 29;
    }
    length += n;
  }
  ::close(fd);
  h ^= length * 0x9e3779b97f4a7c15u;
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%llu", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(length));
  return text;
}

std::optional<std::string> ReadSmallFile(std::string_view name, std::size_t limit) {
  std::int64_t length = FileLength(name);
  if (length < 0 || static_cast<std::uint64_t>(length) > limit) return std::nullopt;
  HostFile f = ResolveFile(name);
  WholeRead read = ReadWholeFile(f.path);
  if (read.error != 0 || read.bytes.size() > limit) return std::nullopt;
  return std::move(read.bytes);
}

bool NameTaken(std::string_view name) {
  return ResolveFile(name).exists;
}

bool FileIsLinked(std::string_view name) {
  HostFile f = ResolveFile(name);
  return f.exists && LinkedEntry(f.path);
}

int FileInPlaceRefusal(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) return ENOENT;
  return InPlaceRefusal(f.path);
}

int DirectoryTakesNewFiles() {
  WholeFile probe;
  int err = probe.Begin(ResolveFile("VOSKAR.$$$").path);
  probe.Abandon();
  return err;
}

void MakeDurable(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    HostFile f = ResolveFile(name);
    if (!f.exists) continue;
    if (int err = SyncFile(f.path)) RunTimeError(ErrorFromErrno(err));
  }
  if (int err = SyncDirectory(".")) RunTimeError(ErrorFromErrno(err));
}

void KillFile(std::string_view name) {
  HostFile f = ResolveFile(name);
  if (!f.exists) RunTimeError(kFileNotFound);
  DropDirectoryIndex();
  if (::unlink(f.path.c_str()) != 0) RunTimeError(ErrorFromErrno(errno));
}

void OpenInput(std::string_view name, int channel) {
  M().channels.OpenInput(name, channel);
}
void OpenOutput(std::string_view name, int channel) {
  M().channels.OpenOutput(name, channel);
}
void OpenBinary(std::string_view name, int channel) {
  M().channels.OpenBinary(name, channel);
}
void OpenBinaryToRead(std::string_view name, int channel) {
  M().channels.OpenBinaryToRead(name, channel);
}
bool OpenBinaryOfItsOwn(std::string_view name, int channel) {
  return M().channels.OpenBinaryOfItsOwn(name, channel);
}
void OpenHostFile(const std::string& host_path, int channel) {
  M().channels.OpenHostFile(host_path, channel);
}
std::string ReadAt(int channel, std::int64_t position, std::size_t count) {
  return M().channels.ReadAt(channel, position, count);
}
std::string ReadNext(int channel, std::size_t count) {
  return M().channels.ReadNext(channel, count);
}
std::size_t SkipNext(int channel, std::size_t count) {
  return M().channels.SkipNext(channel, count);
}
void WriteAt(int channel, std::int64_t position, std::string_view bytes) {
  M().channels.WriteAt(channel, position, bytes);
}
std::string_view PeekNext(int channel, std::size_t count) {
  return M().channels.Peek(channel, count);
}
std::size_t CopyBytes(int from, std::int64_t from_position, std::size_t count, int to,
                      std::int64_t to_position) {
  return M().channels.Copy(from, from_position, count, to, to_position);
}
bool LockChannel(int channel) {
  return M().channels.Lock(channel);
}
std::int64_t SolidLength(int channel) {
  return M().channels.SolidLength(channel);
}
bool ChannelChanged(int channel) {
  return M().channels.ChangedSinceOpen(channel);
}
bool ChannelShortened(int channel) {
  return M().channels.Shortened(channel);
}
void WriteTextLine(int channel, std::string_view text) {
  M().channels.WriteTextLine(channel, text);
}
void ReserveSpace(int channel, const std::vector<FileSpan>& spans) {
  M().channels.Reserve(channel, spans);
}
void SyncChannel(int channel) {
  M().channels.Sync(channel);
}
void CloseFile(int channel) {
  M().channels.Close(channel);
}
std::int64_t ChannelPosition(int channel) {
  return M().channels.Position(channel);
}
std::int64_t ChannelLength(int channel) {
  return M().channels.Length(channel);
}

}  // namespace dos
