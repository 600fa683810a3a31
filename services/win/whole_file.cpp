// Whole files on Windows: the temporary is created with CREATE_NEW (which
// fails on any existing name, a link included, as it opens no reparse point),
// flushed with FlushFileBuffers, and moved over the target by MoveFileExW,
// replacing it, write-through. The read-only attribute refuses the write as
// DOS does; hidden and system attributes of the old file stay with the name.
#include "whole_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "dos_names.h"
#include "win_text.h"

namespace dos {

namespace {

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Six letters and digits that differ from call to call and process to process.
std::string Suffix(int attempt) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::uint64_t counter = 0;
  std::uint64_t x = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) ^
                    (++counter * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(attempt);
  std::string out;
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out += kChars[(x >> 33) % (sizeof kChars - 1)];
  }
  return out;
}

}  // namespace

WholeFile::~WholeFile() {
  Abandon();
}

int WholeFile::Begin(const std::string& target, bool) {
  DropDirectoryIndex();  // a directory here changes
  Abandon();
  std::wstring wide_target = dos_win::WidePath(target);
  DWORD kept = 0;
  DWORD attrs = GetFileAttributesW(wide_target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    // A link (a reparse point) is replaced as a name, as on POSIX.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
      if (attrs & FILE_ATTRIBUTE_READONLY) return EACCES;
      kept = attrs & kKeptAttributes;
    }
  } else {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return dos_win::ErrnoOf(err);
  }

  // The leading dot keeps the half-written file out of sight of DOS names.
  std::size_t slash = target.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + ".~" + base + kTemporaryMark + Suffix(attempt);
    HANDLE h = CreateFileW(dos_win::WidePath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      return dos_win::ErrnoOf(err);
    }
    if (kept != 0) {
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = kept;
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileW(dos_win::WidePath(name).c_str());
      return EMFILE;
    }
    fd_ = fd;
    temp_ = name;
    target_ = target;
    return 0;
  }
  return EEXIST;
}

int WholeFile::Commit() {
  DropDirectoryIndex();
  if (fd_ < 0) return EBADF;
  int err = 0;
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))))
    err = dos_win::ErrnoOf(GetLastError());
  _close(fd_);
  fd_ = -1;
  if (err == 0 && !MoveFileExW(dos_win::WidePath(temp_).c_str(), dos_win::WidePath(target_).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = dos_win::ErrnoOf(GetLastError());
  if (err != 0) DeleteFileW(dos_win::WidePath(temp_).c_str());
  temp_.clear();
  return err;
}

void WholeFile::Abandon() noexcept {
  DropDirectoryIndex();
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) DeleteFileW(dos_win::WidePath(temp_).c_str());
  temp_.clear();
}

AppendingFile::~AppendingFile() {
  Close();
}

int AppendingFile::Open(const std::string& path) {
  Close();
  // Appending only, the name itself (a reparse point is not followed), and
  // others may still read it.
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return dos_win::ErrnoOf(GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return EINVAL;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_APPEND);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  fd_ = fd;
  return 0;
}

int AppendingFile::Add(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    int n = _write(fd_, bytes.data() + done, static_cast<unsigned>(chunk));
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int AppendingFile::Sync() {
  if (fd_ < 0) return EBADF;
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))))
    return dos_win::ErrnoOf(GetLastError());
  return 0;
}

void AppendingFile::Close() noexcept {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

int WriteWholeFile(const std::string& target, std::string_view bytes, bool executable) {
  WholeFile file;
  if (int err = file.Begin(target, executable)) return err;
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    int n = _write(file.fd(), bytes.data() + done, static_cast<unsigned>(chunk));
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return file.Commit();
}

}  // namespace dos
