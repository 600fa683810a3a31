// A stand-in for dosbox.exe, for the tests of dosshell's DOSBox path on
// Windows, where there is no DOSBox: given "-conf FILE" as DOSBox is, it reads
// the drives from the configuration's MOUNT lines and the command from RUN.BAT
// on drive D:, and leaves what a run of that command would leave on D:
// OUTPUT.TXT (lines telling the command as DOS reads it from the batch file
// and, in hexadecimal, for they are shown as code page 437, the directories of
// drives C: and D:) and STATUS.TXT with the status FAKE_DOSBOX_STATUS
// (default 0). Each start is logged, with its arguments, in starts.log beside
// the program. As a DOSBox for Windows reads its configuration and command
// line in the system's ANSI code page, a path in them with bytes outside
// ASCII is refused as that DOSBox would fail it.
//
// When the configuration calls LOOP.BAT, it serves a session's commands as
// that batch loop does in DOSBox: it leaves READY.TXT on D:, then takes each
// GO.BAT that appears there (waiting for it without polling), runs its
// command, removes GO.BAT and leaves DONE.TXT. A command's program C:\NAME.EXE
// is run as the program name.exe (lower case) of the directory
// FAKE_DOSBOX_TOOLS, in drive C:'s directory, with the tail as its command
// line, its output in OUTPUT.TXT and its status in STATUS.TXT; without
// FAKE_DOSBOX_TOOLS, the command is told as above. A program named in
// FAKE_DOSBOX_HANG never ends. Each command is logged in starts.log too.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

// The bytes in hexadecimal, 32 to a line of the screen, each line led by `drive`.
std::string Hex(const std::string& drive, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out += (i ? "\r\n" : "") + drive + " ";
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + "\r\n";
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string g_log;  // starts.log

void Log(const std::string& line) {
  std::ofstream(g_log, std::ios::binary | std::ios::app) << line << "\n";
}

// The line of a batch file that runs the program, without the redirection
// to OUTPUT.TXT and with a batch file's "%%" as the one "%" it stands for.
std::string CommandOf(const std::string& batch) {
  std::size_t first = batch.find("\r\n");
  if (first == std::string::npos) return {};
  std::string command = batch.substr(first + 2, batch.find("\r\n", first + 2) - first - 2);
  std::size_t blank = command.find(' ');
  if (command.rfind(">D:\\", 0) == 0 && blank != std::string::npos) command.erase(0, blank + 1);
  for (std::size_t at = 0; (at = command.find("%%", at)) != std::string::npos; ++at)
    command.erase(at, 1);
  return command;
}

// Runs one command of the loop, as DOS would: "C:\NAME.EXE tail".
void RunCommand(const std::string& command, std::map<char, std::string>& drives) {
  const std::string& d = drives['D'];
  Log("run " + command);
  std::size_t blank = command.find(' ');
  std::string program = command.substr(0, blank),
              tail = blank == std::string::npos ? "" : command.substr(blank);
  std::string name = program.substr(program.find_last_of('\\') + 1);
  const char* hang = std::getenv("FAKE_DOSBOX_HANG");
  if (hang && name == hang) Sleep(INFINITE);
  const char* tools = std::getenv("FAKE_DOSBOX_TOOLS");
  if (!tools || !*tools) {
    std::ofstream(d + "\\OUTPUT.TXT", std::ios::binary) << "ran " << command << "\r\n"
                                                        << Hex("C:", drives['C']) << Hex("D:", d);
    const char* status = std::getenv("FAKE_DOSBOX_STATUS");
    std::ofstream(d + "\\STATUS.TXT", std::ios::binary) << (status ? status : "0") << "\r\n";
    return;
  }
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string tool = std::string(tools) + "\\" + lower;
  std::string line = "\"" + tool + "\"" + tail;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA((d + "\\OUTPUT.TXT").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  DWORD code = 1;
  if (CreateProcessA(tool.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     drives['C'].c_str(), &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(out);
  CloseHandle(in);
  std::ofstream(d + "\\STATUS.TXT", std::ios::binary) << (code & 0xff) << "\r\n";
}

// The batch loop: one GO.BAT after another, for as long as it is let run.
[[noreturn]] void Loop(std::map<char, std::string>& drives) {
  const std::string& d = drives['D'];
  const std::string go = d + "\\GO.BAT";
  std::ofstream(d + "\\READY.TXT", std::ios::binary) << "\r\n";
  HANDLE notes = FindFirstChangeNotificationA(d.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  for (;;) {
    if (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (notes == INVALID_HANDLE_VALUE) {
        Sleep(5);
      } else {
        WaitForSingleObject(notes, INFINITE);
        FindNextChangeNotification(notes);
      }
      continue;
    }
    // Read again when it comes empty, as it may while it is being renamed.
    std::string command = CommandOf(Read(go));
    if (command.empty()) {
      Sleep(5);
      continue;
    }
    RunCommand(command, drives);
    DeleteFileA(go.c_str());
    std::ofstream(d + "\\DONE.TXT", std::ios::binary) << "\r\n";
  }
}

bool Ascii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  std::size_t slash = self.find_last_of("\\/");
  g_log = slash == std::string::npos ? "starts.log" : self.substr(0, slash) + "\\starts.log";
  std::string start = "start";
  for (int i = 1; i < argc; ++i) start += std::string(" ") + argv[i];
  Log(start);
  if (argc >= 2 && std::string(argv[1]) == "-noconsole") {
    --argc;
    ++argv;
  }
  if (argc != 3 || std::string(argv[1]) != "-conf") {
    std::cerr << "fake_dosbox: usage: fake_dosbox [-noconsole] -conf FILE\n";
    return 2;
  }
  if (!Ascii(argv[2])) {
    std::cout << "Exit to error: cannot read the configuration " << argv[2] << "\n";
    return 0;
  }
  std::map<char, std::string> drives;
  std::istringstream config(Read(argv[2]));
  for (std::string line; std::getline(config, line);) {
    if (line.rfind("MOUNT ", 0) != 0 || line.size() < 10) continue;
    std::size_t open = line.find('"'), close = line.rfind('"');
    if (open == std::string::npos || close <= open) continue;
    drives[line[6]] = line.substr(open + 1, close - open - 1);
    if (!Ascii(drives[line[6]])) {
      std::cout << "Exit to error: MOUNT " << line[6] << " cannot find " << drives[line[6]] << "\n";
      return 0;
    }
  }
  if (!drives.count('C') || !drives.count('D')) {
    std::cout << "Exit to error: no drives C: and D: in " << argv[2] << "\n";
    return 0;
  }
  if (Read(argv[2]).find("CALL D:\\LOOP.BAT") != std::string::npos) Loop(drives);
  const std::string d = drives['D'];
  std::string command = CommandOf(Read(d + "\\RUN.BAT"));
  std::ofstream(d + "\\OUTPUT.TXT", std::ios::binary) << "ran " << command << "\r\n"
                                                      << Hex("C:", drives['C']) << Hex("D:", d);
  const char* status = std::getenv("FAKE_DOSBOX_STATUS");
  std::ofstream(d + "\\STATUS.TXT", std::ios::binary) << (status ? status : "0") << "\r\n";
  return 0;
}
