#include "builtins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "ascii.h"
#include "command_line.h"
#include "dos_names.h"
#include "file_search.h"
#include "host_file.h"
#include "keyboard.h"
#include "messages.h"
#include "run_errors.h"
#include "terminal_mode.h"

namespace dosshell {

namespace {

bool IsRegularFile(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirectoryOf(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: "/", and "C:/" on Windows.
  bool root = slash == 0 || (slash == 2 && host_path[1] == ':');
  return host_path.substr(0, root ? slash + 1 : slash);
}

// Moves the file to a name that must not exist yet; never replaces anything.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  int err = dos::RenameWithoutReplacing(from, to);
  errno = err;
  return err == 0;
}

// The argument count check shared by REN and DEL.
bool WantArguments(const std::vector<std::string>& args, std::size_t count) {
  if (args.size() < count) {
    Say(Msg::kParameterMissing);
    return false;
  }
  if (args.size() > count) {
    Say(Msg::kTooManyParameters);
    return false;
  }
  return true;
}

// The file a name without wildcards means: exactly one normal file, or
// nothing (with a message) when there is none or several differ only in case.
std::optional<std::string> TheOneFile(const std::string& name, Msg not_found) {
  dos::HostFile file = dos::ResolveFile(name);
  std::vector<std::string> twins = dos::CaseTwins(name);
  if (!twins.empty()) {
    std::string listed;
    for (const std::string& t : twins) listed += " " + t.substr(t.rfind('/') + 1);
    Say(Msg::kCaseTwins, name, listed);
    return std::nullopt;
  }
  if (!file.exists || !dos::IsNormalFile(file.path)) {
    Say(not_found);
    return std::nullopt;
  }
  return file.path;
}

// Whether DOS takes the name as the new name of a file: no control
// characters, no device name.
bool NameDosAccepts(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return !dos::IsDeviceName(dos::ParseDosPath(name, false).name);
}

// DOS renames one normal file to a plain name that no entry of its directory
// has, in any letter case; the new name is stored in capitals.
int RenameFile(const std::string& source, const std::string& target) {
  try {
    if (target.find_first_of("\\/:") == std::string::npos && NameDosAccepts(target)) {
      dos::DosPath to_name = dos::ParseDosPath(target, false);
      std::optional<std::string> from = TheOneFile(source, Msg::kDuplicateOrNotFound);
      if (!from) return 1;
      std::string dir = DirectoryOf(*from);
      if (!dos::FindHostEntry(dir, to_name.name) &&
          MoveWithoutReplacing(*from, dos::HostPathIn(dir, to_name.name)))
        return 0;
    }
  } catch (const dos::RunTimeFault&) {
    // a name DOS refuses, or a directory that is not there
  }
  Say(Msg::kDuplicateOrNotFound);
  return 1;
}

int Rename(ShellState&, std::string_view rest) {
  std::vector<std::string> args = SplitArguments(rest);
  if (!WantArguments(args, 2)) return 1;
  return RenameFile(args[0], args[1]);
}

// Whether a normalised pattern leaves no name out, as "*.*" does.
bool MatchesEveryName(std::string_view pattern) {
  auto all_wild = [](std::string_view part, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      if (i >= part.size() || (part[i] != '?' && part[i] != '*')) return false;
      if (part[i] == '*') return true;
    }
    return true;
  };
  std::size_t dot = pattern.find('.');
  if (dot == std::string_view::npos) return false;
  return all_wild(pattern.substr(0, dot), 8) && all_wild(pattern.substr(dot + 1), 3);
}

// Deletes the one file a name means, or every normal file that a pattern
// matches. A pattern that would empty the whole directory is refused rather
// than asked about.
int DeleteFiles(const std::string& pattern) {
  std::size_t last_part = pattern.find_last_of("\\/:") + 1;
  if (pattern.find_first_of("*?", last_part) == std::string::npos) {
    std::optional<std::string> file = TheOneFile(pattern, Msg::kFileNotFound);
    if (!file) return 1;
    dos::DropDirectoryIndex();
    if (::unlink(file->c_str()) == 0) return 0;
    Say(Msg::kAccessDenied);
    return 1;
  }
  dos::DosPath path = dos::ParseDosPath(pattern, true);
  if (MatchesEveryName(path.name)) {
    Say(Msg::kEveryFileRefused);
    return 1;
  }
  std::string dir_part = pattern.substr(0, pattern.find_last_of("\\/:") + 1);
  int deleted = 0;
  for (std::string name = dos::FindFirstName(pattern); !name.empty();
       name = dos::FindFirstName(pattern)) {
    dos::HostFile file = dos::ResolveFile(dir_part + name);
    dos::DropDirectoryIndex();
    if (!file.exists || !IsRegularFile(file.path) || ::unlink(file.path.c_str()) != 0) {
      Say(Msg::kAccessDenied);
      return 1;
    }
    ++deleted;
  }
  if (deleted > 0) return 0;
  Say(Msg::kFileNotFound);
  return 1;
}

int Delete(ShellState&, std::string_view rest) {
  std::vector<std::string> args = SplitArguments(rest);
  if (!WantArguments(args, 1)) return 1;
  return DeleteFiles(args[0]);
}

int Echo(ShellState& state, std::string_view rest) {
  std::string_view text = DropLeadingBlanks(rest);
  std::string_view word = text;
  while (!word.empty() && IsBlank(word.back())) word.remove_suffix(1);
  std::string upper = dos::UpperAscii(word);
  if (word.empty())
    Say(state.echo_on ? Msg::kEchoIsOn : Msg::kEchoIsOff);
  else if (upper == "OFF")
    state.echo_on = false;
  else if (upper == "ON")
    state.echo_on = true;
  else
    WriteLine(text);
  return 0;
}

// One key from the keyboard. On a terminal that is a key press in raw mode; from
// a file or pipe it is one byte, and at the end of the input there is none to wait for.
void WaitForKey() {
  if (::isatty(STDIN_FILENO)) {
    dos::EnterRawMode(STDIN_FILENO);
    dos::Keyboard keyboard(STDIN_FILENO);
    keyboard.Wait();
    dos::RestoreTerminalMode();
    return;
  }
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

int Pause(ShellState&, std::string_view) {
  Write(Text(Msg::kPressAnyKey));
  WaitForKey();
  Write("\n");
  return 0;
}

int Remark(ShellState&, std::string_view) {
  return 0;
}

struct Builtin {
  std::string_view name;
  BuiltinHandler run;
};

constexpr Builtin kBuiltins[] = {
    {"REN", Rename}, {"RENAME", Rename}, {"DEL", Delete}, {"ERASE", Delete},
    {"ECHO", Echo},  {"PAUSE", Pause},   {"REM", Remark},
};

}  // namespace

BuiltinHandler FindBuiltin(std::string_view word) {
  std::string name = dos::UpperAscii(word);
  for (const Builtin& b : kBuiltins)
    if (b.name == name) return b.run;
  return nullptr;
}

}  // namespace dosshell
