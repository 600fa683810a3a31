#include "programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A host directory's entries by DOS name, from one listing of it: looking for
// a program tries several names in each directory.
class Listing {
 public:
  explicit Listing(std::string host_dir) : dir_(std::move(host_dir)) {
    for (std::string& entry : dos::ListDirectory(dir_))
      if (auto form = dos::DosFormOf(entry))
        names_.emplace_back(std::move(*form), std::move(entry));
  }

  // The normal file of a DOS name, if there is one; as dos::FindHostEntry
  // chooses it: an exact host spelling wins over others.
  std::optional<std::string> File(const std::string& dos_name) const {
    const std::string* found = nullptr;
    for (const auto& [form, entry] : names_) {
      if (form != dos_name) continue;
      if (entry == dos_name) {
        found = &entry;
        break;
      }
      if (!found) found = &entry;
    }
    if (!found) return std::nullopt;
    std::string path = (dir_ == "/" ? "" : dir_) + "/" + *found;
    if (!IsRegularFile(path)) return std::nullopt;
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> names_;  // DOS name, host entry
};

std::optional<FoundProgram> FindIn(const std::string& host_dir, const std::string& name) {
  Listing listing(host_dir);
  if (!Extension(name).empty()) {
    if (auto path = listing.File(name)) return FoundProgram{*path, name};
    return std::nullopt;
  }
  for (std::string_view ext : kSearchExtensions) {
    std::string candidate = name + std::string(ext);
    if (auto path = listing.File(candidate)) return FoundProgram{*path, candidate};
  }
  // A program installed the POSIX way, without an extension.
  if (auto path = listing.File(name)) {
    if (::access(path->c_str(), X_OK) == 0 && HasNativeHeader(*path))
      return FoundProgram{*path, name};
  }
  return std::nullopt;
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

  dos::DosPath path;
  try {
    path = dos::ParseDosPath(typed, false);
  } catch (const dos::RunTimeFault&) {
    return std::nullopt;
  }
  if (path.absolute || !path.dirs.empty() || last != std::string::npos) {
    auto dir = dos::ResolveDirectory(path);
    if (!dir) return std::nullopt;
    return FindIn(*dir, path.name);
  }
  if (auto found = FindIn(".", path.name)) return found;
  for (const std::string& dir : PathDirectories())
    if (auto found = FindIn(dir, path.name)) return found;
  // Last, the directory this interpreter was installed in, where the other
  // programs of the installation (kelpo) stand, so that they are found even
  // when that directory is not on PATH.
  if (std::string own = dos::OwnDirectory(); !own.empty())
    if (auto found = FindIn(own, path.name)) return found;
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
    if (IsDosProgram(program)) return RunDosProgram(program, tail, from_batch);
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
  return WaitChild(pid).status;
}

}  // namespace dosshell
