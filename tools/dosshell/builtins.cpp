#include "builtins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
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

// The change a command made to a directory lasts through a power cut before
// the command returns; a batch file's lines sync theirs before a program
// runs and before the batch file ends (SyncChangedDirectories), so that a
// run of them pays for one sync. The status of the command, 1 when the sync
// failed.
int Synced(ShellState& state, const std::string& host_dir, int status) {
  if (state.in_batch) {
    if (std::find(state.unsynced.begin(), state.unsynced.end(), host_dir) == state.unsynced.end())
      state.unsynced.push_back(host_dir);
    return status;
  }
  return dos::SyncDirectory(host_dir) == 0 ? status : 1;
}

std::string EntryOf(const std::string& host_path) {
  return host_path.substr(host_path.rfind('/') + 1);
}

// DOS renames one normal file to a plain name that no entry of its directory
// has, in any letter case; the new name is stored in capitals.
int RenameFile(ShellState& state, const std::string& source, const std::string& target) {
  try {
    if (target.find_first_of("\\/:") == std::string::npos && NameDosAccepts(target)) {
      dos::DosPath to_name = dos::ParseDosPath(target, false);
      std::optional<std::string> from = TheOneFile(source, Msg::kDuplicateOrNotFound);
      if (!from) return 1;
      std::string dir = DirectoryOf(*from);
      if (!dos::FindHostEntry(dir, to_name.name) &&
          MoveWithoutReplacing(*from, dos::HostPathIn(dir, to_name.name))) {
        dos::NoteEntryRenamed(dir, EntryOf(*from), to_name.name);
        return Synced(state, dir, 0);
      }
      dos::DropDirectoryIndex();
    }
  } catch (const dos::RunTimeFault&) {
    // a name DOS refuses, or a directory that is not there
  }
  Say(Msg::kDuplicateOrNotFound);
  return 1;
}

int Rename(ShellState& state, std::string_view rest) {
  std::vector<std::string> args = SplitArguments(rest);
  if (!WantArguments(args, 2)) return 1;
  return RenameFile(state, args[0], args[1]);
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

// What became of one entry a DEL pattern reached.
enum class Removal { kRemoved, kGoneAlready, kRefused };

// Removes a regular file; anything else is refused. known_normal: the
// listing found it a normal file just now, so it is not asked again.
Removal RemoveEntry(const std::string& host_path, bool known_normal) {
  struct stat st;
  if (!known_normal && ::stat(host_path.c_str(), &st) != 0)
    return errno == ENOENT ? Removal::kGoneAlready : Removal::kRefused;
  if (!known_normal && !S_ISREG(st.st_mode)) return Removal::kRefused;
  if (::unlink(host_path.c_str()) == 0) return Removal::kRemoved;
  return errno == ENOENT ? Removal::kGoneAlready : Removal::kRefused;
}

// Deletes what a pattern matches, from one listing of its directory. DOS
// deletes each normal file it finds, by its DOS name: where case twins share
// that name, the first of them in directory order goes first, whatever it is
// (a twin that is no regular file stops the command with "Access denied").
int DeleteMatches(ShellState& state, const std::string& pattern) {
  dos::PatternMatches found = dos::MatchEntries(pattern);
  // The entries of each DOS name in directory order, and how many of them went.
  std::map<std::string_view, std::pair<std::vector<const std::string*>, std::size_t>> by_name;
  for (const dos::MatchedEntry& m : found.entries) by_name[m.dos_name].first.push_back(&m.entry);
  int deleted = 0;
  bool denied = false;
  for (const dos::MatchedEntry& m : found.entries) {
    if (!m.normal) continue;
    auto& [twins, gone] = by_name[m.dos_name];
    bool reached = false;
    while (!reached && gone < twins.size()) {
      const std::string& entry = *twins[gone];
      reached = &entry == &m.entry;
      Removal removal = RemoveEntry(dos::HostPathIn(found.host_dir, entry), reached);
      if (removal == Removal::kRefused) break;
      ++gone;
      if (removal == Removal::kRemoved) ++deleted;
    }
    if (!reached) {
      denied = true;
      break;
    }
  }
  if (deleted > 0) dos::DropDirectoryIndex();
  int status = denied ? 1 : deleted > 0 ? 0 : 1;
  if (denied)
    Say(Msg::kAccessDenied);
  else if (deleted == 0)
    Say(Msg::kFileNotFound);
  return deleted > 0 ? Synced(state, found.host_dir, status) : status;
}

// Deletes the one file a name means, or every normal file that a pattern
// matches. A pattern that would empty the whole directory is refused rather
// than asked about.
int DeleteFiles(ShellState& state, const std::string& pattern) {
  std::size_t last_part = pattern.find_last_of("\\/:") + 1;
  if (pattern.find_first_of("*?", last_part) == std::string::npos) {
    std::optional<std::string> file = TheOneFile(pattern, Msg::kFileNotFound);
    if (!file) return 1;
    std::string dir = DirectoryOf(*file);
    if (::unlink(file->c_str()) == 0) {
      dos::NoteEntryRemoved(dir, EntryOf(*file));
      return Synced(state, dir, 0);
    }
    dos::DropDirectoryIndex();
    Say(Msg::kAccessDenied);
    return 1;
  }
  dos::DosPath path = dos::ParseDosPath(pattern, true);
  if (MatchesEveryName(path.name)) {
    Say(Msg::kEveryFileRefused);
    return 1;
  }
  return DeleteMatches(state, pattern);
}

int Delete(ShellState& state, std::string_view rest) {
  std::vector<std::string> args = SplitArguments(rest);
  if (!WantArguments(args, 1)) return 1;
  return DeleteFiles(state, args[0]);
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

void SyncChangedDirectories(ShellState& state) {
  for (const std::string& dir : state.unsynced)
    if (dos::SyncDirectory(dir) != 0) state.sync_failed = true;
  state.unsynced.clear();
}

BuiltinHandler FindBuiltin(std::string_view word) {
  std::string name = dos::UpperAscii(word);
  for (const Builtin& b : kBuiltins)
    if (b.name == name) return b.run;
  return nullptr;
}

}  // namespace dosshell
