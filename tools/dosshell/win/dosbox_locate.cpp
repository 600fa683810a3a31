// Where DOSBox is on Windows, and the paths it is given. DOSBox for Windows
// is found without settings where its installers put it: DOSBox 0.74-3
// (32-bit, "Program Files (x86)\DOSBox-0.74-3"), DOSBox Staging and DOSBox-X,
// and the App Paths of the registry; a name in VOSKAR_DOSBOX or on PATH may
// come in quotes, as cmd users write it. DOSBox reads its configuration and
// command line in the system's ANSI code page, so the paths it gets are told
// in ASCII, by their short names, wherever the file system has them.
#include <windows.h>

#include <cwctype>
#include <string_view>

#include "child_process.h"
#include "dosbox_parts.h"
#include "host_path.h"

namespace dosshell::dosbox {

namespace {

std::wstring Wide(const std::string& text) {
  return dos::HostPath(text).wstring();
}

std::string Narrow(const std::wstring& text) {
  return dos::HostPathText(fs::path(text));
}

// A name as cmd users write it, "C:\Program Files (x86)\DOSBox-0.74-3\DOSBox.exe"
// with its quotes: the quotes are no part of it.
std::string UnquotedSetting(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '"') out += c;
  std::size_t start = out.find_first_not_of(' '), end = out.find_last_not_of(' ');
  return start == std::string::npos ? std::string() : out.substr(start, end - start + 1);
}

bool IsProgramFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring EnvironmentValue(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return {};
  return std::wstring(buf, n);
}

// "%ProgramFiles%\..." with the variables in it filled in.
std::wstring Expanded(const std::wstring& text) {
  wchar_t buf[32768];
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n > sizeof buf / sizeof buf[0]) return text;
  return std::wstring(buf, n - 1);
}

// The programs DOSBox is installed as.
constexpr const wchar_t* kProgramNames[] = {L"dosbox.exe", L"dosbox-x.exe"};

// Where the installers put them, below a folder of programs.
constexpr const wchar_t* kInstallFolders[] = {
    L"DOSBox-0.74-3\\DOSBox.exe",  L"DOSBox-0.74-2\\DOSBox.exe", L"DOSBox-0.74\\DOSBox.exe",
    L"DOSBox Staging\\dosbox.exe", L"DOSBox-X\\dosbox-x.exe",
};

// The program an App Paths key of the registry names for `name`.
std::wstring AppPath(HKEY root, REGSAM view, const wchar_t* name) {
  std::wstring key =
      std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + name;
  HKEY h;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS) return {};
  wchar_t buf[4096];
  DWORD type = 0, size = sizeof buf - sizeof buf[0];
  LONG got = RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (got != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  buf[size / sizeof buf[0]] = L'\0';
  return Wide(UnquotedSetting(Narrow(Expanded(buf))));
}

std::optional<std::string> Found(const std::wstring& path) {
  if (path.empty() || !IsProgramFile(path)) return std::nullopt;
  return Narrow(path);
}

bool IsAscii(std::wstring_view text) {
  for (wchar_t c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

std::optional<std::string> FindDosBox() {
  std::string named = UnquotedSetting(Setting("VOSKAR_DOSBOX"));
  if (!named.empty()) {
    fs::path path = dos::HostPath(named);
    if (path.extension().empty()) path += L".exe";
    if (path.has_parent_path()) return Found(path.wstring());
    for (const std::string& dir : PathDirectories())
      if (auto found = Found((dos::HostPath(dir) / path).wstring())) return found;
    return std::nullopt;
  }
  for (const std::string& dir : PathDirectories())
    for (const wchar_t* name : kProgramNames)
      if (auto found = Found((dos::HostPath(dir) / name).wstring())) return found;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
      for (const wchar_t* name : kProgramNames)
        if (auto found = Found(AppPath(root, view, name))) return found;
  std::wstring system_drive = EnvironmentValue(L"SystemDrive");
  std::wstring local = EnvironmentValue(L"LOCALAPPDATA");
  std::vector<std::wstring> roots;
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"ProgramW6432"})
    if (std::wstring dir = EnvironmentValue(var); !dir.empty()) roots.push_back(dir);
  if (!local.empty()) roots.push_back(local + L"\\Programs");
  if (!system_drive.empty()) roots.push_back(system_drive);
  for (const std::wstring& root : roots)
    for (const wchar_t* folder : kInstallFolders)
      if (auto found = Found(root + L"\\" + folder)) return found;
  return std::nullopt;
}

const char* DosBoxInstallHint() {
  return "install DOSBox for Windows (0.74-3, DOSBox Staging or DOSBox-X), or name its "
         "dosbox.exe in VOSKAR_DOSBOX";
}

// DOSBox 0.74 opens a window of its own for its messages at every start
// unless told not to; DOSBox Staging and DOSBox-X open none.
std::vector<std::string> DosBoxOptions(const std::string& dosbox) {
  std::wstring path = Lower(Wide(dosbox));
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  std::wstring name = path.substr(path.rfind(L'\\') + 1);
  bool other = name == L"dosbox-x.exe" || path.find(L"staging") != std::wstring::npos ||
               path.find(L"dosbox-x") != std::wstring::npos;
  if (other) return {};
  return {"-noconsole"};
}

std::string DosBoxPathText(const fs::path& path) {
  std::wstring full = path.wstring();
  if (full.starts_with(L"\\\\?\\")) full.erase(0, 4);
  if (IsAscii(full)) return Narrow(full);
  // The short name of the longest part that exists (a file yet to be written
  // has none), followed by the rest.
  fs::path existing = full, rest;
  std::error_code ec;
  while (!existing.empty() && !fs::exists(existing, ec) && existing.has_relative_path()) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  wchar_t buf[32768];
  DWORD n = GetShortPathNameW(existing.wstring().c_str(), buf, sizeof buf / sizeof buf[0]);
  if (n > 0 && n < sizeof buf / sizeof buf[0]) {
    std::wstring shorter(buf, n);
    if (!rest.empty()) shorter += L"\\" + rest.wstring();
    if (IsAscii(shorter)) return Narrow(shorter);
  }
  return Narrow(full);
}

}  // namespace dosshell::dosbox
