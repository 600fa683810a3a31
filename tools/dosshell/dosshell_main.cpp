// dosshell's main routine: one DOS command line, as "COMMAND /C <line>" runs
// it. The line may come as one argument or split over several, which are
// joined by blanks.
#include "dosshell_main.h"

#include <cstdio>
#include <exception>
#include <string>

#include "ascii.h"
#include "command_line.h"
#include "directory_owner.h"
#include "dos_session.h"
#include "host_text.h"
#include "messages.h"
#include "shell.h"
#include "standard_options.h"

namespace {

void PrintHelp() {
  dos::PrintHostText(
      STDOUT_FILENO,
      "%s\n"
      "Runs one DOS command line: the built-in commands, programs and batch files of\n"
      "the current directory and PATH; DOS programs run in DOSBox. See dosshell(1).\n",
      dosshell::Text(dosshell::Msg::kUsage).c_str());
}

}  // namespace

namespace dosshell {

int DosshellMain(int argc, char** argv) {
  if (auto kept = dos::RunSessionKeeper(argc, argv)) return *kept;
  if (dos::AnswerStandardOption(argc, argv, "dosshell", PrintHelp)) return 0;
  if (!dos::ActAsDirectoryOwner("dosshell")) return 1;
  // Outside /C, dosshell is a host program and reports like one.
  if (argc < 2 || dos::UpperAscii(argv[1]) != "/C") {
    dos::PrintHostText(STDERR_FILENO, "dosshell: %s\n", Text(Msg::kUsage).c_str());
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

}  // namespace dosshell
