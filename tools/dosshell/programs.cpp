#include "programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "child_process.h"
#include "command_line.h"
#include "dos_names.h"
#include "dosbox.h"
#include "host_file.h"
#include "messages.h"
#include "program_entries.h"
#include "run_errors.h"

namespace dosshell {

using dos::ChildSetup;
using dos::InterruptsToCommand;
using dos::StartChild;
using dos::WaitChild;

namespace {

constexpr std::string_view kSearchExtensions[] = {".COM", ".EXE", ".BAT"};

std::string Extension(std::string_view dos_name) {
  std::size_t dot = dos_name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(dos_name.substr(dot + 1));
}

// The first bytes of a file, or "" when it cannot be read.
std::string FileStart(const std::string& host_path) {
  char buf[4];
  int fd = dos::OpenToRead(host_path);
  if (fd < 0) return {};
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool HasNativeHeader(const std::string& host_path) {
  return dos::IsNativeProgram(host_path);
}

bool HasDosHeader(const std::string& host_path) {
  std::string start = FileStart(host_path);
  return start.starts_with("MZ") || start.starts_with("ZM");
}

bool IsRegularFile(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The spellings of a DOS name tried before a directory is read: as typed
// (a..z in the case the word had), in capitals and in small letters.
std::vector<std::string> Spellings(const std::string& dos_name, std::string_view typed) {
  std::string lower = dos_name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::vector<std::string> tries{dos_name, lower};
  std::size_t dot = dos_name.find('.');
  std::string as_typed(typed);
  if (typed.find('.') == std::string_view::npos && dot != std::string::npos) {
    tries.push_back(as_typed + dos_name.substr(dot));
    tries.push_back(as_typed + lower.substr(dot));
  } else {
    tries.push_back(as_typed);
  }
  std::vector<std::string> kept;
  for (std::string& t : tries)
    if (dos::DosFormOf(t) == dos_name && std::find(kept.begin(), kept.end(), t) == kept.end())
      kept.push_back(std::move(t));
  return kept;
}

// The normal file of a DOS name in host_dir, if there is one; as
// dos::FindHostEntry chooses it, an exact host spelling winning. The usual
// spellings are looked at first: the directory is read only when none of
// them is there.
std::optional<std::string> FileIn(const std::string& host_dir, const std::string& dos_name,
                                  std::string_view typed) {
  for (const std::string& spelling : Spellings(dos_name, typed)) {
    struct stat st;
    std::string path = dos::HostPathIn(host_dir, spelling);
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return path;
  }
  auto entry = dos::FindHostEntry(host_dir, dos_name);
  if (!entry) return std::nullopt;
  std::string path = dos::HostPathIn(host_dir, *entry);
  if (!IsRegularFile(path)) return std::nullopt;
  return path;
}

std::optional<FoundProgram> FindIn(const std::string& host_dir, const std::string& name,
                                   std::string_view typed) {
  if (!Extension(name).empty()) {
    if (auto path = FileIn(host_dir, name, typed)) return FoundProgram{*path, name};
    return std::nullopt;
  }
  for (std::string_view ext : kSearchExtensions) {
    std::string candidate = name + std::string(ext);
    if (auto path = FileIn(host_dir, candidate, typed)) return FoundProgram{*path, candidate};
  }
  // A program installed the POSIX way, without an extension.
  if (auto path = FileIn(host_dir, name, typed)) {
    if (::access(path->c_str(), X_OK) == 0 && HasNativeHeader(*path))
      return FoundProgram{*path, name};
  }
  return std::nullopt;
}

// Whether host_dir holds anything under one of the usual spellings of the
// names FindIn tries there; nothing is listed.
bool AnySpellingIn(const std::string& host_dir, const std::string& name, std::string_view typed) {
  std::vector<std::string> names;
  if (Extension(name).empty()) {
    for (std::string_view ext : kSearchExtensions) names.push_back(name + std::string(ext));
  }
  names.push_back(name);
  for (const std::string& dos_name : names) {
    for (const std::string& spelling : Spellings(dos_name, typed)) {
      struct stat st;
      if (::stat(dos::HostPathIn(host_dir, spelling).c_str(), &st) == 0) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> PathDirectories() {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(dos::PathListSeparator());
    std::string dir = dos::PathEntryDirectory(rest.substr(0, colon));
    if (!dir.empty()) dirs.push_back(dir);  // an empty entry is the current directory
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

std::optional<FoundProgram> FindProgram(std::string_view word) {
  // DOS looks at no more than 8 characters of a name without an extension.
  std::string typed(word);
  std::size_t last = typed.find_last_of("\\:");
  std::size_t base = last == std::string::npos ? 0 : last + 1;
  if (typed.find('.', base) == std::string::npos && typed.size() - base > 8) typed.resize(base + 8);

  std::string_view typed_name = std::string_view(typed).substr(base);

  dos::DosPath path;
  try {
    path = dos::ParseDosPath(typed, false);
  } catch (const dos::RunTimeFault&) {
    return std::nullopt;
  }
  if (path.absolute || !path.dirs.empty() || last != std::string::npos) {
    auto dir = dos::ResolveDirectory(path);
    if (!dir) return std::nullopt;
    return FindIn(*dir, path.name, typed_name);
  }
  // The current directory first, decided whole: the DOOM directory's own
  // tools, in whatever case they were copied, are never passed over for a
  // program of the same name on PATH.
  if (auto found = FindIn(".", path.name, typed_name)) return found;
  // Then PATH, and last the directory this interpreter was installed in,
  // where the other programs of the installation (kelpo) stand, so that they
  // are found even when that directory is not on PATH.
  std::vector<std::string> dirs;
  for (std::string& dir : PathDirectories()) dirs.push_back(std::move(dir));
  if (std::string own = dos::OwnDirectory(); !own.empty()) dirs.push_back(std::move(own));
  // First the usual spellings (as typed, capitals, small letters), which need
  // no listing. The first directory holding one is read whole, so that within
  // it the extension order and the other spellings count as always, and it
  // decides unless what it holds is no program (a directory of that name).
  // Only when none decides are the directories read one by one, for a name
  // in any mix of cases.
  std::vector<bool> decided(dirs.size(), false);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (!AnySpellingIn(dirs[i], path.name, typed_name)) continue;
    if (auto found = FindIn(dirs[i], path.name, typed_name)) return found;
    decided[i] = true;
  }
  for (std::size_t i = 0; i < dirs.size(); ++i)
    if (!decided[i])
      if (auto found = FindIn(dirs[i], path.name, typed_name)) return found;
  // Last of all, a program of ours that this executable carries (the
  // installer holds the loader), for a DOOM directory with no other.
  std::string stem = path.name.substr(0, path.name.find('.'));
  std::string ext = Extension(path.name);
  if (ext.empty() || ext == "EXE") {
    std::string entry = stem;
    for (char& c : entry) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (entry != "dosshell" && dos::HasProgramEntry(entry))
      return FoundProgram{dos::OwnProgram(), stem + ".EXE", entry};
  }
  return std::nullopt;
}

bool IsBatchFile(const FoundProgram& program) {
  return Extension(program.dos_name) == "BAT";
}

bool IsDosProgram(const FoundProgram& program) {
  if (HasNativeHeader(program.host_path)) return false;
  std::string ext = Extension(program.dos_name);
  return HasDosHeader(program.host_path) || ext == "COM" || ext == "EXE";
}

int RunFoundProgram(const FoundProgram& program, std::string_view tail, bool from_batch) {
  const std::string& path = program.host_path;
  if (program.entry.empty() && !HasNativeHeader(path)) {
    if (IsDosProgram(program)) {
      int status = RunDosProgram(program, tail, from_batch);
      dos::DropDirectoryIndex();
      return status;
    }
    Say(Msg::kCannotRunProgram, program.dos_name);
    return 1;
  }

  ChildSetup setup;
  setup.argv = program.entry.empty() ? std::vector<std::string>{path}
                                     : dos::ProgramEntryCommand(program.entry);
  for (std::string& word : SplitArguments(tail)) setup.argv.push_back(std::move(word));
  InterruptsToCommand interrupts;
  pid_t pid;
  if (StartChild(setup, pid) != 0) {
    Say(Msg::kCannotRunProgram, program.dos_name);
    return 1;
  }
  int status = WaitChild(pid).status;
  dos::DropDirectoryIndex();  // the program may have changed any directory
  return status;
}

}  // namespace dosshell
