// DOS file names on a POSIX file system. This is the one place that knows the
// host is case-sensitive: everything above it speaks upper-case 8.3 names, with
// "\" or "/" between directories and an optional drive C:.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A DOS path taken apart: whether it starts at the root, its directory parts
// and its last part, each normalised (capitals, 8.3).
struct DosPath {
  bool absolute = false;
  std::string root = "/";  // the host directory of its drive's root
  std::vector<std::string> dirs;
  std::string name;
};

// Normalises a file name or search pattern as DOS does before it searches or opens:
// trailing blanks and zero bytes dropped, a..z made capitals, a name longer than
// 8 characters given a dot before its ninth, an extension cut to 3 characters,
// blanks left at the end of a name or an extension dropped ("AB .TXT" is AB.TXT).
// Raises error 64 for a control character, one of " + , : ; < = > [ ] |, a part
// that begins with a blank or has two dots; error 68 for a drive the host has
// not (DriveRoot: on POSIX any but C:).
// Wildcards are allowed only when allow_wildcards is set (else error 64).
DosPath ParseDosPath(std::string_view pattern, bool allow_wildcards);

// The DOS name of a host file name ("doom.exe" -> "DOOM.EXE"), or nothing when
// the host name is not a valid 8.3 name and so cannot be seen from DOS.
std::optional<std::string> DosFormOf(std::string_view host_name);

// The same into out (at least 12 bytes), without a string: its length, 0
// when the host name cannot be seen from DOS.
std::size_t DosFormInto(std::string_view host_name, char* out);

// Whether a normalised name is one of the DOS devices (NUL, CON, PRN, AUX,
// COM1-COM4, LPT1-LPT3), with or without an extension: DOS opens the device
// for such a name, so no file can have it.
bool IsDeviceName(std::string_view dos_name);

// DOS wildcard match of one normalised name against one normalised pattern,
// by the 11-character rule: "*" fills the rest of the name or extension with
// "?", and "?" matches any character, a missing one included.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// A host directory for the directory parts of a DOS path, each part matched
// without regard to case. Nothing when a directory does not exist.
std::optional<std::string> ResolveDirectory(const DosPath& path);

// The host path of an entry of host_dir ("/" and "." as they are).
std::string HostPathIn(const std::string& host_dir, std::string_view entry);

// The host entry in host_dir whose DOS name equals dos_name (an exact host
// spelling wins over others), or nothing.
std::optional<std::string> FindHostEntry(const std::string& host_dir, std::string_view dos_name);

// Where a file name lives on the host. A part of the path that names an
// existing host entry in full (a long name, blanks, non-ASCII; a..z in any
// case, an exact spelling winning) is that entry; the DOS rules of
// ParseDosPath apply to the other parts. The result is the existing entry when
// there is one, else the name in capitals in its directory. Error 76 when a
// directory of the path does not exist, 64 for a part DOS refuses that names
// no host entry.
struct HostFile {
  std::string path;
  bool exists;
};
HostFile ResolveFile(std::string_view dos_name);

// The entries of host_dir whose DOS name is dos_name; more than one are names
// that differ only in case, which DOS cannot tell apart.
std::vector<std::string> HostEntriesOf(const std::string& host_dir, std::string_view dos_name);

// The host paths of every entry a file name (resolved as ResolveFile does)
// may mean when there are several (case twins: DOOM.EXE and doom.exe, or
// "My File.txt" and "my file.txt" for a host name), else empty.
std::vector<std::string> CaseTwins(std::string_view dos_name);

// The host entries of a directory, sorted by host name (a stable "directory
// order"). Empty when the directory cannot be read.
std::vector<std::string> ListDirectory(const std::string& host_dir);
// The same as views of the index: good until the next call of this module.
std::vector<std::string_view> DirectoryEntries(const std::string& host_dir);

// Every look-up above reads a directory once and keeps it, indexed by DOS
// name, until DropDirectoryIndex, or until the directory is found to be
// another or its time of change moved (a change by another program, but not
// one within the same tick of the file system's clock: what must be read
// afresh is read after a drop). Whatever changes a directory here drops the
// index, or tells it of the change (below); the callers drop it after a
// command ran and when they take the directory for themselves, so that what
// they prove is read afresh.
void DropDirectoryIndex();

// Tell a kept index of host_dir that the entry just went or was renamed to
// `to` here, so that a run of such changes (the interpreter's DEL and REN
// lines) reads the directory once. The index takes the directory's new time
// of change: a change another program makes between the look-up before this
// change and the change itself is missed, as one within the same tick of the
// clock is. An entry the index does not hold drops it.
void NoteEntryRemoved(const std::string& host_dir, std::string_view entry);
void NoteEntryRenamed(const std::string& host_dir, std::string_view from, std::string_view to);

}  // namespace dos
