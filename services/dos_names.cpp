#include "dos_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>

#include "ascii.h"
#include "host_file.h"
#include "host_path.h"
#include "run_errors.h"

namespace dos {

namespace {

bool IsRefusedChar(unsigned char c) {
  return c < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

// Which bytes a host name may hold to be seen from DOS, as a table: this
// runs for every entry of every directory read.
struct DosNameBytes {
  bool ok[256] = {};
  constexpr DosNameBytes() {
    for (int c = 33; c < 128; ++c) ok[c] = true;
    for (const char* r = "\"+,:;<=>[]|*?\\"; *r; ++r) ok[static_cast<unsigned char>(*r)] = false;
  }
};
constexpr DosNameBytes kDosNameBytes;

// The DOS name of a host name into out (capitals, at most 12 bytes), its
// length; 0 when the host name is not a valid 8.3 name.
std::size_t DosFormInto(std::string_view host_name, char* out) {
  const std::size_t n = host_name.size();
  if (n == 0 || n > 12 || host_name == "." || host_name == "..") return 0;
  std::size_t dot = n;
  for (std::size_t i = 0; i < n; ++i) {
    char c = host_name[i];
    if (c == '.') {
      if (dot != n) return 0;
      dot = i;
    } else if (!kDosNameBytes.ok[static_cast<unsigned char>(c)]) {
      return 0;
    }
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::size_t ext = dot == n ? 0 : n - dot - 1;
  if (dot == 0 || dot > 8 || ext > 3 || (dot != n && ext == 0)) return 0;
  return n;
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
// name and each host name (a..z as capitals) stands among them. The names
// lie in one block (HostNames); a DOS name is a fixed key of 12 bytes, so
// that a directory of a million names takes a few times their own bytes.
// A name with the place of its entry in `sorted`; kept sorted by both.
using NamedEntry = std::pair<std::string, std::size_t>;

// A DOS name as a fixed key: its 12 bytes (zero bytes after the name) as
// two numbers that compare as the bytes do, so that sorting a million of
// them compares numbers, not strings.
struct DosKey {
  std::uint64_t high;  // bytes 0-7, the first in the highest bits
  std::uint32_t low;   // bytes 8-11
  std::uint32_t place;
  friend bool operator<(const DosKey& a, const DosKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.place < b.place;
  }
  friend bool operator==(const DosKey& a, const DosKey& b) = default;
  bool SameName(const DosKey& other) const { return high == other.high && low == other.low; }
};

// The key of a DOS name of `n` bytes (at most 12: 8, a dot and 3).
DosKey KeyFrom(const char* name, std::size_t n, std::uint32_t place) {
  unsigned char bytes[12] = {};
  std::memcpy(bytes, name, n);
  DosKey key{0, 0, place};
  for (int i = 0; i < 8; ++i) key.high = key.high << 8 | bytes[i];
  for (int i = 8; i < 12; ++i) key.low = key.low << 8 | bytes[i];
  return key;
}

// The key of a DOS name; false for a longer one, which no entry has.
bool KeyOf(std::string_view dos_name, std::uint32_t place, DosKey& key) {
  if (dos_name.size() > 12) return false;
  key = KeyFrom(dos_name.data(), dos_name.size(), place);
  return true;
}

// The key of a host entry's DOS name; false when DOS cannot see it.
bool EntryKey(std::string_view entry, std::uint32_t place, DosKey& key) {
  char form[12];
  std::size_t n = DosFormInto(entry, form);
  if (n == 0) return false;
  key = KeyFrom(form, n, place);
  return true;
}

struct DirectoryIndex {
  DirectoryStamp stamp;
  HostNames names;                    // every name listed or added since
  std::vector<std::uint32_t> sorted;  // where the entries' names begin, by host name
  std::vector<DosKey> by_dos_name;
  std::vector<NamedEntry> by_host_name;  // made when first asked
  bool host_names_made = false;

  std::string_view Entry(std::size_t place) const { return names.At(sorted[place]); }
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

// The first 8 bytes of a name from `at` (zero bytes past its end) as a
// number that compares as they do.
std::uint64_t Prefix(const char* at) {
  std::uint64_t v = 0;
  int i = 0;
  for (; i < 8 && at[i] != '\0'; ++i) v = v << 8 | static_cast<unsigned char>(at[i]);
  return v << (8 * (8 - i));
}

// Sorts the entries by host name. Each is sorted with the number its first
// 8 bytes make, beside it, so that most comparisons read no name: a million
// names lie in megabytes that a comparison of names would reach at random.
void SortByHostName(const HostNames& names, std::vector<std::uint32_t>& starts) {
  struct Sortable {
    std::uint64_t prefix;
    std::uint32_t start;
  };
  std::vector<Sortable> entries;
  entries.reserve(starts.size());
  for (std::uint32_t start : starts) entries.push_back({Prefix(names.At(start)), start});
  std::sort(entries.begin(), entries.end(), [&names](const Sortable& a, const Sortable& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // The same first 8 bytes: names that have fewer are equal, as no two are.
    const char *x = names.At(a.start), *y = names.At(b.start);
    return std::strlen(x) >= 8 && std::strcmp(x + 8, y + 8) < 0;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) starts[i] = entries[i].start;
}

// Whether the whole directory was read: a listing cut short is not kept.
bool Fill(DirectoryIndex& index, const std::string& host_dir) {
  bool whole = ListHostDirectory(host_dir, index.names);
  index.sorted = std::move(index.names.starts);
  index.names.starts = {};
  SortByHostName(index.names, index.sorted);
  index.by_dos_name.reserve(index.sorted.size());
  DosKey key;
  const std::size_t n = index.sorted.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The names lie in the order they were listed: the ones coming up are
    // fetched meanwhile.
    if (i + 16 < n) __builtin_prefetch(index.names.At(index.sorted[i + 16]));
    if (EntryKey(index.Entry(i), static_cast<std::uint32_t>(i), key))
      index.by_dos_name.push_back(key);
  }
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
      index.by_host_name.emplace_back(UpperName(index.Entry(i)), i);
    std::sort(index.by_host_name.begin(), index.by_host_name.end());
    index.host_names_made = true;
  }
  return PlacesOf(index.by_host_name, UpperName(name));
}

std::vector<std::size_t> ByDosName(const DirectoryIndex& index, std::string_view name) {
  std::vector<std::size_t> places;
  DosKey key;
  if (!KeyOf(name, 0, key)) return places;
  auto it = std::lower_bound(index.by_dos_name.begin(), index.by_dos_name.end(), key);
  for (; it != index.by_dos_name.end() && it->SameName(key); ++it) places.push_back(it->place);
  return places;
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
    std::string_view entry = index.Entry(i);
    if (entry == typed) return std::string(entry);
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
  char form[12];
  std::size_t n = DosFormInto(host_name, form);
  if (n == 0) return std::nullopt;
  return std::string(form, n);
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

std::vector<std::string_view> DirectoryEntries(const std::string& host_dir) {
  const DirectoryIndex& index = IndexOf(host_dir);
  std::vector<std::string_view> entries;
  entries.reserve(index.sorted.size());
  for (std::size_t i = 0; i < index.sorted.size(); ++i) entries.push_back(index.Entry(i));
  return entries;
}

std::vector<std::string> ListDirectory(const std::string& host_dir) {
  std::vector<std::string> entries;
  for (std::string_view entry : DirectoryEntries(host_dir)) entries.emplace_back(entry);
  return entries;
}

void DropDirectoryIndex() {
  Indexes().clear();
}

namespace {

// Moves the places from `at` on by one, up (+1) or down (-1).
template <typename Key>
void ShiftPlaces(std::vector<Key>& keys, std::size_t at, int by) {
  for (Key& k : keys) {
    auto& place = [&k]() -> auto& {
      if constexpr (std::is_same_v<Key, DosKey>)
        return k.place;
      else
        return k.second;
    }
    ();
    if (place >= at) place = static_cast<std::remove_reference_t<decltype(place)>>(place + by);
  }
}

template <typename Key>
void EraseKey(std::vector<Key>& keys, const Key& key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it != keys.end() && *it == key) keys.erase(it);
}

template <typename Key>
void InsertKey(std::vector<Key>& keys, const Key& key) {
  keys.insert(std::upper_bound(keys.begin(), keys.end(), key), key);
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

// The first place whose entry is not before `entry` in directory order.
std::size_t LowerPlace(const DirectoryIndex& index, std::string_view entry) {
  auto it = std::lower_bound(
      index.sorted.begin(), index.sorted.end(), entry,
      [&index](std::uint32_t start, std::string_view e) { return index.names.At(start) < e; });
  return static_cast<std::size_t>(it - index.sorted.begin());
}

// Where entry stands in the index, or nothing (and no index) when it is not there.
std::optional<std::size_t> PlaceOf(const std::string& host_dir, DirectoryIndex& index,
                                   std::string_view entry) {
  std::size_t place = LowerPlace(index, entry);
  if (place < index.sorted.size() && index.Entry(place) == entry) return place;
  Indexes().erase(host_dir);
  return std::nullopt;
}

void RemovePlace(DirectoryIndex& index, std::size_t place) {
  std::string_view entry = index.Entry(place);
  DosKey key;
  if (EntryKey(entry, static_cast<std::uint32_t>(place), key)) EraseKey(index.by_dos_name, key);
  if (index.host_names_made) EraseKey(index.by_host_name, NamedEntry{UpperName(entry), place});
  index.sorted.erase(index.sorted.begin() + static_cast<std::ptrdiff_t>(place));
  ShiftPlaces(index.by_dos_name, place + 1, -1);
  if (index.host_names_made) ShiftPlaces(index.by_host_name, place + 1, -1);
}

void AddEntry(DirectoryIndex& index, std::string_view entry) {
  std::size_t place = LowerPlace(index, entry);
  std::uint32_t start = static_cast<std::uint32_t>(index.names.bytes.size());
  index.names.bytes.append(entry);
  index.names.bytes.push_back('\0');
  index.sorted.insert(index.sorted.begin() + static_cast<std::ptrdiff_t>(place), start);
  ShiftPlaces(index.by_dos_name, place, +1);
  DosKey key;
  if (EntryKey(entry, static_cast<std::uint32_t>(place), key)) InsertKey(index.by_dos_name, key);
  if (index.host_names_made) {
    ShiftPlaces(index.by_host_name, place, +1);
    InsertKey(index.by_host_name, NamedEntry{UpperName(entry), place});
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
    std::string_view entry = index.Entry(i);
    if (entry == dos_name) return std::string(entry);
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
  for (std::size_t i : ByDosName(index, dos_name)) found.emplace_back(index.Entry(i));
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
      twins.push_back(HostPathIn(r.dir, index.Entry(i)));
  } else {
    for (const std::string& entry : HostEntriesOf(r.dir, r.dos_name))
      twins.push_back(HostPathIn(r.dir, entry));
  }
  if (twins.size() < 2) twins.clear();
  return twins;
}

}  // namespace dos
