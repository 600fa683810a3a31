// Directory search as DOS "find first" does it, for normal files only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The DOS name (8.3, capitals, no path) of the first normal file matching spec,
// or "" when none does or the system answers the search with an error. Regular
// files only: directories, devices and, where the file system keeps such
// attributes (FAT), hidden and system files are never found. Raises error 64
// for a bad name and 68 for a drive that does not exist (see ParseDosPath).
std::string FindFirstName(std::string_view spec);

// Every entry whose DOS name a pattern matches, in the directory the pattern
// names, in directory order (the order FindFirstName searches in), each with
// its DOS name and whether FindFirstName can find it. No entries when the
// directory does not exist or none matches; errors as FindFirstName's.
struct MatchedEntry {
  std::string entry;  // the host name
  std::string dos_name;
  bool normal = false;
};
struct PatternMatches {
  std::string host_dir;
  std::vector<MatchedEntry> entries;
};
PatternMatches MatchEntries(std::string_view spec);

// Whether the host file is one FindFirstName can find: a regular file, and
// not hidden or system where the file system keeps those attributes.
bool IsNormalFile(const std::string& host_path);

}  // namespace dos
