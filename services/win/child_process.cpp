// Outside programs on Windows: CreateProcess with the console shared, and a
// process handle kept for each started child until it is collected.
#include "child_process.h"

#include <windows.h>

#include <cstdlib>
#include <map>

#include "console_control.h"
#include "win_text.h"

namespace dos {

using namespace std::chrono_literals;

namespace {

// The children started and not yet collected, by their ids.
std::map<pid_t, HANDLE>& Children() {
  static std::map<pid_t, HANDLE> children;
  return children;
}

// Ctrl-C and Ctrl-Break are taken as handled here, so this process lives on
// while the child, which gets them too, decides what they mean. (The
// "ignore" setting of SetConsoleCtrlHandler would pass to the child.)
// Each is noted, so that the caller can stop after the command.
// One argument as the C library of the child splits its command line again:
// quoted when it has blanks or quotes, backslashes doubled before a quote.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE Inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

HANDLE OpenForChild(const std::string& path, bool output) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(dos_win::WidePath(path).c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The program as CreateProcessW finds it. Wine starts no program by the
// long-path form ("\\?\"), and CreateProcessW is not among Windows' calls
// that take long paths: a program whose path is MAX_PATH or longer
// (voskar.exe in a deep DOOM folder, started again for its entries) is named
// by its short (8.3) path, which the volume keeps for it, when that is
// shorter.
std::wstring ProgramPath(const std::string& path) {
  std::wstring wide = dos_win::Wide(path);
  std::wstring full = dos_win::WidePath(path);
  if (!full.starts_with(L"\\\\?\\")) return wide;
  DWORD n = GetShortPathNameW(full.c_str(), nullptr, 0);
  if (n == 0) return wide;
  std::wstring shorter(n, L'\0');
  n = GetShortPathNameW(full.c_str(), shorter.data(), n);
  shorter.resize(n);
  shorter = dos_win::ShortFormOf(shorter);
  return n > 0 && shorter.size() < MAX_PATH ? shorter : wide;
}

int ErrnoOfStart(DWORD err) {
  return err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY   ? ENOMEM
         : err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT
         : err == ERROR_BAD_EXE_FORMAT                                ? ENOEXEC
                                                                      : dos_win::ErrnoOf(err);
}

}  // namespace

// The console keeps the handlers in a list of its own.
struct InterruptsToCommand::Saved {};

// The run's one console control handler notes the interrupt while this lives.
InterruptsToCommand::InterruptsToCommand() {
  InstallConsoleControl();
  CommandOnConsole(true);
}

bool InterruptsToCommand::Interrupted() const {
  return ConsoleInterruptNoted();
}

InterruptsToCommand::~InterruptsToCommand() {
  CommandOnConsole(false);
}

int StartChild(const ChildSetup& setup, pid_t& pid) {
  std::wstring line;
  for (const std::string& word : setup.argv) {
    if (!line.empty()) line += L' ';
    line += Quoted(dos_win::Wide(word));
  }
  std::wstring env_block;
  for (const std::string& e : setup.env) env_block += dos_win::Wide(e) + L'\0';
  env_block += L'\0';
  std::wstring program = ProgramPath(setup.argv[0]), cwd = dos_win::Wide(setup.cwd);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE in = nullptr, out = nullptr, err_out = nullptr;
  if (setup.input || setup.output) {
    in = setup.input ? OpenForChild(*setup.input, false)
                     : Inheritable(GetStdHandle(STD_INPUT_HANDLE));
    out = setup.output ? OpenForChild(*setup.output, true)
                       : Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    err_out = setup.output ? Inheritable(out) : Inheritable(GetStdHandle(STD_ERROR_HANDLE));
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      for (HANDLE h : {in, out, err_out})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
      return ErrnoOfStart(e);
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err_out;
  }
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (setup.detached) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                                setup.detached && !si.dwFlags ? FALSE : TRUE, flags,
                                setup.env.empty() ? nullptr : env_block.data(),
                                cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  DWORD e = started ? 0 : GetLastError();
  for (HANDLE h : {in, out, err_out})
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!started) return ErrnoOfStart(e);
  CloseHandle(pi.hThread);
  pid = static_cast<pid_t>(pi.dwProcessId);
  Children()[pid] = pi.hProcess;
  return 0;
}

ChildEnd WaitChild(pid_t pid, std::optional<std::chrono::milliseconds> limit) {
  auto it = Children().find(pid);
  if (it == Children().end()) return {true, 1, false};  // not ours to wait for
  DWORD wait = limit ? static_cast<DWORD>(std::max<long long>(limit->count(), 0)) : INFINITE;
  if (WaitForSingleObject(it->second, wait) != WAIT_OBJECT_0) return {false, 1, false};
  DWORD code = 1;
  GetExitCodeProcess(it->second, &code);
  CloseHandle(it->second);
  Children().erase(it);
  // Exit codes past 255 are what POSIX would cut them to; the NTSTATUS
  // codes of a crash or of Ctrl-C (0xC000013A, which dosshell also ends
  // with when it stopped a program) mean the process did not end by itself.
  return {true, static_cast<int>(code & 0xff), code < 0xC0000000u};
}

// _putenv_s keeps the C library's copy and the process's own (which
// CreateProcessW hands on) the same.
void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

std::string OwnProgram() {
  static wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return {};
  // Started by its short (8.3) path, as a program past MAX_PATH is
  // (ProgramPath), it is still told by its long one: Wine starts no program
  // by a short path from a process started by one.
  std::wstring self(buf, n);
  static wchar_t long_form[32768];
  std::wstring full = dos_win::WidePath(dos_win::Narrow(self));
  DWORD m = GetLongPathNameW(full.c_str(), long_form, sizeof long_form / sizeof long_form[0]);
  if (m > 0 && m < sizeof long_form / sizeof long_form[0]) self.assign(long_form, m);
  std::string path = dos_win::Narrow(dos_win::ShortFormOf(self));
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string OwnDirectory() {
  std::string self = OwnProgram();
  return self.substr(0, self.empty() ? 0 : self.rfind('/'));
}

std::string ExecutableName(std::string_view base) {
  return std::string(base) + ".exe";
}

// A PE image: "MZ", and at the offset its DOS header gives, "PE\0\0". A DOS
// program has the first and not the second.
bool IsNativeProgram(const std::string& host_path) {
  HANDLE h = CreateFileW(dos_win::WidePath(host_path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  auto read_at = [&](LONG offset, void* buf, DWORD n) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    DWORD got = 0;
    return ReadFile(h, buf, n, &got, &at) && got == n;
  };
  unsigned char header[64];
  char signature[4];
  bool pe = false;
  if (read_at(0, header, sizeof header) && header[0] == 'M' && header[1] == 'Z') {
    LONG lfanew = static_cast<LONG>(header[60] | header[61] << 8 | header[62] << 16 |
                                    static_cast<unsigned>(header[63]) << 24);
    pe = lfanew >= 64 && read_at(lfanew, signature, 4) &&
         std::string_view(signature, 4) == std::string_view("PE\0\0", 4);
  }
  CloseHandle(h);
  return pe;
}

char PathListSeparator() {
  return ';';
}

std::string PathEntryDirectory(std::string_view entry) {
  std::string dir;
  for (char c : entry)
    if (c != '"') dir += c;
  return dir;
}

// The system's cmd.exe cannot start the DOS programs the installer runs
// (64-bit Windows has no DOS subsystem): the programs' own interpreter stands
// in for it. Any other COMSPEC is the user's choice.
std::string ComspecInterpreter() {
  const char* comspec = std::getenv("COMSPEC");
  if (!comspec || !*comspec) return {};
  std::string path(comspec);
  std::size_t cut = path.find_last_of("\\/:");
  std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name == "cmd.exe" || name == "cmd" ? std::string{} : path;
}

void StopChild(pid_t pid) {
  auto it = Children().find(pid);
  if (it == Children().end()) return;
  // Windows has no polite request to end a console program that is not on
  // its own console; it is made to end.
  TerminateProcess(it->second, 1);
  WaitChild(pid);
}

}  // namespace dos
