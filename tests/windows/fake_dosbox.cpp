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

bool Ascii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  std::size_t slash = self.find_last_of("\\/");
  std::ofstream log(
      slash == std::string::npos ? "starts.log" : self.substr(0, slash) + "\\starts.log",
      std::ios::binary | std::ios::app);
  log << "start";
  for (int i = 1; i < argc; ++i) log << " " << argv[i];
  log << "\n";
  log.close();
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
  const std::string d = drives['D'];
  std::string batch = Read(d + "\\RUN.BAT");
  // The second line runs the program: ">D:\OUTPUT.TXT C:\NAME.EXE tail".
  std::size_t first = batch.find("\r\n");
  std::string command = batch.substr(first + 2, batch.find("\r\n", first + 2) - first - 2);
  std::size_t blank = command.find(' ');
  if (command.rfind(">D:\\", 0) == 0 && blank != std::string::npos) command.erase(0, blank + 1);
  for (std::size_t at = 0; (at = command.find("%%", at)) != std::string::npos; ++at)
    command.erase(at, 1);  // a batch file's "%%" is one "%"
  std::ofstream(d + "\\OUTPUT.TXT", std::ios::binary) << "ran " << command << "\r\n"
                                                      << Hex("C:", drives['C']) << Hex("D:", d);
  const char* status = std::getenv("FAKE_DOSBOX_STATUS");
  std::ofstream(d + "\\STATUS.TXT", std::ios::binary) << (status ? status : "0") << "\r\n";
  return 0;
}
