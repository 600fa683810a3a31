// dosshell: runs one DOS command line, as "COMMAND /C <line>" does. The line
// may come as one argument or split over several, which are joined by blanks.

#include <exception>
#include <string>

#include "command_line.h"
#include "messages.h"
#include "shell.h"

int main(int argc, char** argv) {
  using namespace dosshell;
  if (argc < 2 || Upper(argv[1]) != "/C") {
    Say(Msg::kUsage);
    return 1;
  }
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += ' ';
    line += argv[i];
  }
  try {
    ShellState state;
    return RunCommandLine(state, line);
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return 1;
  }
}
