// The files of a session directory on Windows (session_host.h): never
// through a reparse point.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "session_host.h"
#include "win_text.h"

namespace dos::session {

namespace {

namespace fs = std::filesystem;

// Joins the two halves into one count of 100-nanosecond units. The high half is widened before the
// shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t Ticks(FILETIME t) {
  return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

}  // namespace

std::string PathIn(const std::string& dir, std::string_view name) {
  return dir + "\\" + std::string(name);
}

// Returns at most the first 256 bytes; a longer file is cut there. A failed open or read gives the
// same empty string as an empty file.
std::string ReadSmall(const std::string& path) {
  // Opens a link itself, not its target. Sharing delete access lets another process replace or
  // remove the file while it is being read.
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  char buf[256];
  DWORD got = 0;
  BOOL read = ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return read ? std::string(buf, got) : std::string{};
}

// CREATE_NEW fails when the name exists, so of several callers racing for one path only one gets
// true.
bool WriteNew(const std::string& path, std::string_view text) {
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool written = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                 put == text.size();
  // The handle is closed before the delete, so a half-written file does not stay behind under the
  // name.
  if (!CloseHandle(h)) written = false;
  if (!written) DeleteFileW(dos_win::WidePath(path).c_str());
  return written;
}

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExW(dos_win::WidePath(from).c_str(), dos_win::WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING);
}

// Directories count too, and so does a link whose target is gone, because the attributes are those
// of the link itself.
bool EntryAt(const std::string& path) {
  return GetFileAttributesW(dos_win::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileThere(const std::string& path) {
  return EntryAt(path);
}

void RemoveFile(const std::string& path) {
  DeleteFileW(dos_win::WidePath(path).c_str());
}

// Windows refuses to remove a directory that still has entries, and that refusal is ignored.
void RemoveEmptyDirectory(const std::string& path) {
  RemoveDirectoryW(dos_win::WidePath(path).c_str());
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::path(dos_win::WidePath(path)), ec);  // links as links
}

bool PrivateDirectory(const std::string& path) {
  DWORD attrs =
      path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(dos_win::WidePath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::chrono::seconds> Age(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(dos_win::WidePath(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::uint64_t then = Ticks(data.ftLastWriteTime), at = Ticks(now);
  // Whole seconds, rounded down: 25,000,000 units give 2. A write time ahead of the clock gives 0,
  // where the unsigned subtraction would wrap.
  return std::chrono::seconds(at > then ? (at - then) / 10'000'000ull : 0);
}

void Touch(const std::string& path) {
  HANDLE h = CreateFileW(dos_win::WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Only the last write time changes, the one Age() reads.
  SetFileTime(h, nullptr, nullptr, &now);
  CloseHandle(h);
}

// Returns the bare name, without dir, or an empty string on failure.
std::string NewDirectory(const std::string& dir, std::string_view prefix) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t x = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // Takes the higher bits, as the low bits of such a generator repeat quickly. The 1
      // subtracted leaves out the terminating zero: 37 - 1 = 36 characters.
      name += kChars[(x >> 33) % (sizeof kChars - 1)];
    }
    if (CreateDirectoryW(dos_win::WidePath(PathIn(dir, name)).c_str(), nullptr)) return name;
    // Only a taken name is worth another try; x runs on, so the next name differs.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

}  // namespace dos::session
