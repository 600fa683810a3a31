#include "directory_index.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>

#include "ascii.h"
#include "dos_names.h"

namespace dos {

namespace {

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

}  // namespace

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

}  // namespace dos
