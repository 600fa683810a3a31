#include "dos_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "directory_index.h"
#include "host_file.h"
#include "host_path.h"
#include "run_errors.h"

namespace dos {

namespace {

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
