/*
 * Keeps one table from entry names to main routines, which the functions here share. Entries must
 * be added before RunProgramEntry is called, because a name not yet in the table counts as absent.
 * ProgramEntryCommand builds the argument that RunProgramEntry takes apart in the started process.
 */
#include "program_entries.h"

#include <unistd.h>

#include <map>

#include "child_process.h"

namespace dos {

namespace {

constexpr std::string_view kEntryArgument = "--entry=";

// Built at the first call, so adding an entry works even during static initialisation.
std::map<std::string, EntryMain, std::less<>>& Entries() {
  static std::map<std::string, EntryMain, std::less<>> entries;
  return entries;
}

}  // namespace

void AddProgramEntry(const char* name, EntryMain main_routine) {
  Entries()[name] = main_routine;
}

std::optional<int> RunProgramEntry(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  std::string_view first = argv[1];
  if (!first.starts_with(kEntryArgument)) return std::nullopt;
  auto it = Entries().find(first.substr(kEntryArgument.size()));
  if (it == Entries().end()) return std::nullopt;
  // The entry sees the program's own name and its own arguments.
  argv[1] = argv[0];
  // For {prog, --entry=kelpo, a} the entry gets argc 2 and {prog, a}.
  return it->second(argc - 1, argv + 1);
}

bool HasProgramEntry(std::string_view name) {
  return Entries().find(name) != Entries().end();
}

std::vector<std::string> ProgramEntryCommand(std::string_view name) {
  std::string dir = OwnDirectory();
  if (!dir.empty()) {
    std::string beside = dir + "/" + ExecutableName(name);
    if (::access(beside.c_str(), X_OK) == 0) return {beside};
  }
  std::string self = OwnProgram();
  if (!self.empty() && HasProgramEntry(name))
    return {self, std::string(kEntryArgument) + std::string(name)};
  return {};
}

}  // namespace dos
