/*
 * Answers DOS file searches from the host's directories. A spec is parsed into a directory and a
 * name, the directory is resolved, its entries are matched by their DOS form, and only the matches
 * are examined with stat and, where the file system keeps them, attributes. FindFirstName stops at
 * the first normal file, while MatchEntries keeps every match and marks the normal ones.
 */
#include "file_search.h"

#include <sys/stat.h>

#include <vector>

#include "dos_names.h"
#include "host_attributes.h"

namespace dos {

bool IsNormalFile(const std::string& host_path) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::size_t slash = host_path.rfind('/');
  // The directory part, for the attribute question: "a.txt" gives ".", "/a.txt" gives "/" and
  // "/d/a.txt" gives "/d".
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : host_path.substr(0, slash);
  return !(KeepsDosAttributes(dir) && HiddenOrSystem(host_path));
}

namespace {

// Whether the entry of a directory is a normal file; attributes: whether
// its file system keeps hidden and system attributes.
bool NormalEntry(const std::string& host, bool attributes) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !(attributes && HiddenOrSystem(host));
}

}  // namespace

std::string FindFirstName(std::string_view spec) {
  DosPath path = ParseDosPath(spec, true);
  auto dir = ResolveDirectory(path);
  if (!dir) return {};
  bool attributes = KeepsDosAttributes(*dir);
  // A plain name is looked up among the entries of that DOS name alone.
  if (path.name.find_first_of("*?") == std::string::npos) {
    // More than one host entry may come back for the name, so a directory or a hidden file among
    // them does not end the search.
    for (const std::string& entry : HostEntriesOf(*dir, path.name))
      if (NormalEntry(HostPathIn(*dir, entry), attributes)) return path.name;
    return {};
  }
  std::vector<std::string_view> matching;
  for (std::string_view entry : DirectoryEntries(*dir)) {
    auto form = DosFormOf(entry);
    if (form && DosWildcardMatch(path.name, *form)) matching.push_back(entry);
  }
  // Entries without a DOS form were left out above, so there is a name to dereference here.
  for (std::string_view entry : matching)
    if (NormalEntry(HostPathIn(*dir, entry), attributes)) return *DosFormOf(entry);
  return {};
}

PatternMatches MatchEntries(std::string_view spec) {
  DosPath path = ParseDosPath(spec, true);
  PatternMatches found;
  auto dir = ResolveDirectory(path);
  if (!dir) return found;
  found.host_dir = *dir;
  for (std::string_view entry : DirectoryEntries(*dir)) {
    auto form = DosFormOf(entry);
    if (form && DosWildcardMatch(path.name, *form))
      found.entries.push_back({std::string(entry), std::move(*form), false});
  }
  bool attributes = KeepsDosAttributes(*dir);
  for (MatchedEntry& m : found.entries)
    m.normal = NormalEntry(HostPathIn(*dir, m.entry), attributes);
  return found;
}

}  // namespace dos
