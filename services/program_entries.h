// One executable holding more than one of the project's programs: the
// installer carries the command interpreter and the string loader it runs,
// so that it works alone in a DOOM directory. The program started under a
// hidden first argument, "--entry=NAME", runs that entry's main routine with
// the arguments after it; a command that would start NAME finds it here when
// no NAME program stands beside this one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

using EntryMain = int (*)(int argc, char** argv);

// Makes `main_routine` reachable as entry `name` ("dosshell", "kelpo") of
// this executable.
void AddProgramEntry(const char* name, EntryMain main_routine);

// When argv[1] is "--entry=NAME" of an entry added: runs it with argv[0]
// followed by the arguments after that one, and gives its exit status.
// Otherwise nothing, and the program goes on as itself.
std::optional<int> RunProgramEntry(int argc, char** argv);

// The start of the command line that runs entry `name`: the program NAME
// beside this one ({path}) when it is there, else this executable with the
// hidden argument ({own path, "--entry=NAME"}) when it holds that entry;
// empty when neither.
std::vector<std::string> ProgramEntryCommand(std::string_view name);

// Whether this executable holds entry `name`.
bool HasProgramEntry(std::string_view name);

}  // namespace dos
