#include "dos_names.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "ascii.h"
#include "host_file.h"
#include "host_path.h"
#include "run_errors.h"

namespace dos {

namespace {

bool IsRefusedChar(unsigned char c) {
  return c < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

// Blanks at the end of a name or of an extension are the padding of the 8.3
// form, not part of the name: "AB .TXT" is AB.TXT, and "A.TX X", cut to
// "A.TX ", is A.TX.
void DropTrailingBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// One part of a path, normalised to 8.3. "." and ".." stay as they are.
std::string NormalisePart(std::string part, bool allow_wildcards) {
  if (part == "." || part == "..") return part;
  if (part.empty() || part[0] == ' ') RunTimeError(kBadFileName);
  for (char& c : part) {
    unsigned char u = static_cast<unsigned char>(c);
    if (IsRefusedChar(u)) RunTimeError(kBadFileName);
    if (!allow_wildcards && (c == '*' || c == '?')) RunTimeError(kBadFileName);
    c = UpperAscii(c);
  }
  std::size_t dot = part.find('.');
  if (dot != std::string::npos && part.find('.', dot + 1) != std::string::npos)
    RunTimeError(kBadFileName);
  if (dot == std::string::npos) {
    if (part.size() > 8) part = part.substr(0, 8) + "." + part.substr(8);
    dot = part.find('.');
  }
  if (dot == std::string::npos) {
    DropTrailingBlanks(part);
    return part;
  }
  std::string base = part.substr(0, dot), ext = part.substr(dot + 1);
  if (base.empty()) RunTimeError(kBadFileName);
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  DropTrailingBlanks(base);
  DropTrailingBlanks(ext);
  return ext.empty() ? base : base + "." + ext;
}

// 11-character form of a name or pattern: 8 of name, 3 of extension.
std::string Fcb(std::string_view s, bool pattern) {
  std::string out(11, ' ');
  std::size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (pattern && part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

// A directory read once: its entries sorted by host name, and where each DOS
// name and each host name (a..z as capitals) stands among them.
// A name with the place of its entry in `sorted`; kept sorted by both.
using NamedEntry = std::pair<std::string, std::size_t>;

struct DirectoryIndex {
  DirectoryStamp stamp;
  std::vector<std::string> sorted;
  std::vector<NamedEntry> by_dos_name;
  std::vector<NamedEntry> by_host_name;  // made when first asked
  bool host_names_made = false;
};

// The places of the entries named `name`, in directory order.
std::vector<std::size_t> PlacesOf(const std::vector<NamedEntry>& names, std::string_view name) {
  std::vector<std::size_t> places;
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const NamedEntry& e, std::string_view n) { return e.first < n; });
  for (; it != names.end() && it->first == name; ++it) places.push_back(it->second);
  return places;
}

std::map<std::string, DirectoryIndex>& Indexes() {
  static std::map<std::string, DirectoryIndex> indexes;
  return indexes;
}

std::string UpperName(std::string_view name) {
  std::string up(name);
  for (char& c : up) c = UpperAscii(c);
  return up;
}

// Whether the whole directory was read: a listing cut short is not kept.
bool Fill(DirectoryIndex& index, const std::string& host_dir) {
  bool whole = ListHostDirectory(host_dir, index.sorted);
  std::sort(index.sorted.begin(), index.sorted.end());
  index.by_dos_name.reserve(index.sorted.size());
  for (std::size_t i = 0; i < index.sorted.size(); ++i)
    if (auto form = DosFormOf(index.sorted[i])) index.by_dos_name.emplace_back(std::move(*form), i);
  std::sort(index.by_dos_name.begin(), index.by_dos_name.end());
  return whole;
}

// The index of host_dir, read afresh when the directory is not the one
// indexed or its time of change moved. One that cannot be kept (a directory
// that cannot be read whole) lasts until the next call.
DirectoryIndex& IndexOf(const std::string& host_dir) {
  static DirectoryIndex unkept;
  DirectoryStamp now;
  bool stamped = StampDirectory(host_dir, now);
  auto& indexes = Indexes();
  auto it = indexes.find(host_dir);
  if (it != indexes.end()) {
    const DirectoryStamp& then = it->second.stamp;
    if (stamped && then.device == now.device && then.inode == now.inode &&
        then.modified_ns == now.modified_ns)
      return it->second;
    indexes.erase(it);
  }
  DirectoryIndex index;
  index.stamp = now;
  bool whole = Fill(index, host_dir);
  if (!stamped || !whole) {
    unkept = std::move(index);
    return unkept;
  }
  return indexes.insert_or_assign(host_dir, std::move(index)).first->second;
}

std::vector<std::size_t> ByHostName(DirectoryIndex& index, std::string_view name) {
  if (!index.host_names_made) {
    index.by_host_name.reserve(index.sorted.size());
    for (std::size_t i = 0; i < index.sorted.size(); ++i)
      index.by_host_name.emplace_back(UpperName(index.sorted[i]), i);
    std::sort(index.by_host_name.begin(), index.by_host_name.end());
    index.host_names_made = true;
  }
  return PlacesOf(index.by_host_name, UpperName(name));
}

std::vector<std::size_t> ByDosName(const DirectoryIndex& index, std::string_view name) {
  return PlacesOf(index.by_dos_name, name);
}

// A path as typed: whether it starts at the root, and its parts.
struct TypedPath {
  bool absolute = false;
  std::string root = "/";          // of the drive named, else the current one
  std::vector<std::string> parts;  // the last is the file name
};

TypedPath SplitPath(std::string_view pattern) {
  std::string s(pattern);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  TypedPath path;
  if (s.size() >= 2 && s[1] == ':') {
    std::optional<std::string> root = DriveRoot(s[0]);
    if (!root) RunTimeError(kDeviceUnavailable);
    path.root = *root;
    s.erase(0, 2);
  }
  if (!s.empty() && (s[0] == '\\' || s[0] == '/')) path.absolute = true;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) path.parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (cur.empty()) RunTimeError(kBadFileName);  // no file name at the end
  path.parts.push_back(cur);
  return path;
}

// The entry of host_dir named `typed` in full, a..z in any case (an exact
// spelling wins), or nothing. Only names that 8.3 cannot hold are looked up
// this way (the others go by their DOS form, so that every spelling of one
// reaches the same file), and never a wildcard or a control character.
std::optional<std::string> EntryByHostName(const std::string& host_dir, const std::string& typed) {
  if (DosFormOf(typed)) return std::nullopt;
  for (char c : typed)
    if (static_cast<unsigned char>(c) < 32 || c == '*' || c == '?') return std::nullopt;
  DirectoryIndex& index = IndexOf(host_dir);
  std::optional<std::string> found;
  for (std::size_t i : ByHostName(index, typed)) {
    const std::string& entry = index.sorted[i];
    if (entry == typed) return entry;
    if (!found) found = entry;
  }
  return found;
}

// Where a typed path leads: its directory on the host and the entry or the
// DOS name of its last part. Raises 64 for a part DOS refuses that names no
// host entry, and 76 for a directory that does not exist.
struct Resolved {
  std::string dir;
  std::string dos_name;                // the last part, normalised
  std::optional<std::string> by_host;  // the last part named by its host name
};

Resolved ResolveTyped(const TypedPath& path) {
  Resolved r;
  r.dir = path.absolute ? path.root : ".";
  for (std::size_t i = 0; i + 1 < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    if (auto entry = EntryByHostName(r.dir, part)) {
      r.dir = HostPathIn(r.dir, *entry);
      continue;
    }
    std::string dos = NormalisePart(part, false);
    auto entry = FindHostEntry(r.dir, dos);
    if (!entry) {
      // The parts after a missing directory are still checked, as DOS
      // checks the whole name before it looks for anything.
      for (std::size_t j = i + 1; j < path.parts.size(); ++j) NormalisePart(path.parts[j], false);
      RunTimeError(kPathNotFound);
    }
    r.dir = HostPathIn(r.dir, *entry);
  }
  const std::string& last = path.parts.back();
  r.by_host = EntryByHostName(r.dir, last);
  if (!r.by_host) r.dos_name = NormalisePart(last, false);
  return r;
}

}  // namespace

std::string HostPathIn(const std::string& host_dir, std::string_view entry) {
  std::string path = !host_dir.empty() && host_dir.back() == '/' ? host_dir : host_dir + "/";
  path += entry;
  return path;
}

DosPath ParseDosPath(std::string_view pattern, bool allow_wildcards) {
  TypedPath typed = SplitPath(pattern);
  DosPath path;
  path.absolute = typed.absolute;
  path.root = typed.root;
  for (std::size_t i = 0; i + 1 < typed.parts.size(); ++i)
    path.dirs.push_back(NormalisePart(typed.parts[i], false));
  path.name = NormalisePart(typed.parts.back(), allow_wildcards);
  return path;
}

std::optional<std::string> DosFormOf(std::string_view host_name) {
  if (host_name.empty() || host_name == "." || host_name == "..") return std::nullopt;
  std::string up;
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < host_name.size(); ++i) {
    char c = host_name[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (IsRefusedChar(u) || c == ' ' || c == '*' || c == '?' || c == '\\' || u >= 128)
      return std::nullopt;
    if (c == '.') {
      if (dot != std::string_view::npos) return std::nullopt;
      dot = i;
    }
    up.push_back(UpperAscii(c));
  }
  std::size_t base = dot == std::string_view::npos ? up.size() : dot;
  std::size_t ext = dot == std::string_view::npos ? 0 : up.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3) return std::nullopt;
  if (dot != std::string_view::npos && ext == 0) return std::nullopt;
  return up;
}

bool IsDeviceName(std::string_view dos_name) {
  std::string_view base = dos_name.substr(0, dos_name.find('.'));
  static const char* const kDevices[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  for (const char* d : kDevices)
    if (base == d) return true;
  return false;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  std::string p = Fcb(pattern, true), n = Fcb(name, false);
  for (int i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

const std::vector<std::string>& DirectoryEntries(const std::string& host_dir) {
  return IndexOf(host_dir).sorted;
}

std::vector<std::string> ListDirectory(const std::string& host_dir) {
  return DirectoryEntries(host_dir);
}

void DropDirectoryIndex() {
  Indexes().clear();
}

namespace {

// Moves the places from `at` on by one, up (+1) or down (-1).
void ShiftPlaces(std::vector<NamedEntry>& names, std::size_t at, int by) {
  for (NamedEntry& e : names)
    if (e.second >= at) e.second += by;
}

void EraseName(std::vector<NamedEntry>& names, const NamedEntry& name) {
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it != names.end() && *it == name) names.erase(it);
}

void InsertName(std::vector<NamedEntry>& names, NamedEntry name) {
  names.insert(std::upper_bound(names.begin(), names.end(), name), std::move(name));
}

// The kept index of host_dir, stamped anew after a change made here; nothing
// (and no index) when the directory is no longer the one indexed.
DirectoryIndex* IndexAfterChange(const std::string& host_dir) {
  auto& indexes = Indexes();
  auto it = indexes.find(host_dir);
  if (it == indexes.end()) return nullptr;
  DirectoryStamp now;
  const DirectoryStamp& then = it->second.stamp;
  if (!StampDirectory(host_dir, now) || now.device != then.device || now.inode != then.inode) {
    indexes.erase(it);
    return nullptr;
  }
  it->second.stamp = now;
  return &it->second;
}

// Where entry stands in the index, or nothing (and no index) when it is not there.
std::optional<std::size_t> PlaceOf(const std::string& host_dir, DirectoryIndex& index,
                                   std::string_view entry) {
  auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), entry);
  if (it != index.sorted.end() && *it == entry) return it - index.sorted.begin();
  Indexes().erase(host_dir);
  return std::nullopt;
}

void RemovePlace(DirectoryIndex& index, std::size_t place) {
  const std::string& entry = index.sorted[place];
  if (auto form = DosFormOf(entry)) EraseName(index.by_dos_name, {*form, place});
  if (index.host_names_made) EraseName(index.by_host_name, {UpperName(entry), place});
  index.sorted.erase(index.sorted.begin() + static_cast<std::ptrdiff_t>(place));
  ShiftPlaces(index.by_dos_name, place + 1, -1);
  if (index.host_names_made) ShiftPlaces(index.by_host_name, place + 1, -1);
}

void AddEntry(DirectoryIndex& index, std::string_view entry) {
  auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), entry);
  std::size_t place = static_cast<std::size_t>(it - index.sorted.begin());
  index.sorted.insert(it, std::string(entry));
  ShiftPlaces(index.by_dos_name, place, +1);
  if (auto form = DosFormOf(entry)) InsertName(index.by_dos_name, {std::move(*form), place});
  if (index.host_names_made) {
    ShiftPlaces(index.by_host_name, place, +1);
    InsertName(index.by_host_name, {UpperName(entry), place});
  }
}

}  // namespace

void NoteEntryRemoved(const std::string& host_dir, std::string_view entry) {
  DirectoryIndex* index = IndexAfterChange(host_dir);
  if (!index) return;
  if (auto place = PlaceOf(host_dir, *index, entry)) RemovePlace(*index, *place);
}

void NoteEntryRenamed(const std::string& host_dir, std::string_view from, std::string_view to) {
  DirectoryIndex* index = IndexAfterChange(host_dir);
  if (!index) return;
  auto place = PlaceOf(host_dir, *index, from);
  if (!place) return;
  RemovePlace(*index, *place);
  AddEntry(*index, to);
}

std::optional<std::string> FindHostEntry(const std::string& host_dir, std::string_view dos_name) {
  if (dos_name == "." || dos_name == "..") return std::string(dos_name);
  DirectoryIndex& index = IndexOf(host_dir);
  std::optional<std::string> found;
  for (std::size_t i : ByDosName(index, dos_name)) {
    const std::string& entry = index.sorted[i];
    if (entry == dos_name) return entry;
    if (!found) found = entry;
  }
  return found;
}

std::optional<std::string> ResolveDirectory(const DosPath& path) {
  std::string dir = path.absolute ? path.root : ".";
  for (const std::string& part : path.dirs) {
    auto entry = FindHostEntry(dir, part);
    if (!entry) return std::nullopt;
    dir = HostPathIn(dir, *entry);
  }
  return dir;
}

std::vector<std::string> HostEntriesOf(const std::string& host_dir, std::string_view dos_name) {
  DirectoryIndex& index = IndexOf(host_dir);
  std::vector<std::string> found;
  for (std::size_t i : ByDosName(index, dos_name)) found.push_back(index.sorted[i]);
  return found;
}

HostFile ResolveFile(std::string_view dos_name) {
  Resolved r = ResolveTyped(SplitPath(dos_name));
  if (r.by_host) return {HostPathIn(r.dir, *r.by_host), true};
  if (auto entry = FindHostEntry(r.dir, r.dos_name)) return {HostPathIn(r.dir, *entry), true};
  return {HostPathIn(r.dir, r.dos_name), false};
}

std::vector<std::string> CaseTwins(std::string_view dos_name) {
  Resolved r = ResolveTyped(SplitPath(dos_name));
  std::vector<std::string> twins;
  if (r.by_host) {
    DirectoryIndex& index = IndexOf(r.dir);
    for (std::size_t i : ByHostName(index, *r.by_host))
      twins.push_back(HostPathIn(r.dir, index.sorted[i]));
  } else {
    for (const std::string& entry : HostEntriesOf(r.dir, r.dos_name))
      twins.push_back(HostPathIn(r.dir, entry));
  }
  if (twins.size() < 2) twins.clear();
  return twins;
}

}  // namespace dos
