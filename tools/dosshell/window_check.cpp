#include "window_check.h"

#include <optional>
#include <string>

#include "ascii.h"
#include "builtins.h"
#include "command_line.h"
#include "dosbox_parts.h"
#include "messages.h"
#include "programs.h"
#include "run_errors.h"

namespace dosshell {

bool WantsWindow(bool from_batch) {
  std::string choice = dos::UpperAscii(dosbox::Setting("VOSKAR_DOS_WINDOW"));
  if (choice == "NEVER") return false;
  if (choice == "ALWAYS") return true;
  return from_batch;
}

bool BatchWindowsCanOpen(const std::vector<std::string_view>& lines) {
  // Without DOSBox a DOS program fails as it runs, as any command may, and the
  // batch file goes on.
  if (!WantsWindow(true) || dosbox::HaveDisplay() || !dosbox::FindDosBox()) return true;
  for (std::string_view line : lines) {
    CommandLine command = ParseCommandLine(line);
    if (command.word.empty() || FindBuiltin(command.word)) continue;
    std::optional<FoundProgram> program;
    try {
      program = FindProgram(command.word);
    } catch (const dos::RunTimeFault&) {
      continue;  // the line fails as it runs
    }
    if (!program) continue;
    if (IsBatchFile(*program)) break;  // the lines after it never run
    if (IsDosProgram(*program)) {
      Say(Msg::kNoDisplay, program->dos_name);
      return false;
    }
  }
  return true;
}

}  // namespace dosshell
