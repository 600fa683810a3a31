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
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : host_path.substr(0, slash);
  return !(KeepsDosAttributes(dir) && HiddenOrSystem(host_path));
}

std::string FindFirstName(std::string_view spec) {
  DosPath path = ParseDosPath(spec, true);
  auto dir = ResolveDirectory(path);
  if (!dir) return {};
  bool attributes = KeepsDosAttributes(*dir);
  std::string prefix = !dir->empty() && dir->back() == '/' ? *dir : *dir + "/";
  auto normal = [&](const std::string& entry) {
    struct stat st;
    std::string host = prefix + entry;
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !(attributes && HiddenOrSystem(host));
  };
  // A plain name is looked up among the entries of that DOS name alone.
  if (path.name.find_first_of("*?") == std::string::npos) {
    for (const std::string& entry : HostEntriesOf(*dir, path.name))
      if (normal(entry)) return path.name;
    return {};
  }
  std::vector<std::string> matching;
  for (const std::string& entry : DirectoryEntries(*dir)) {
    auto form = DosFormOf(entry);
    if (form && DosWildcardMatch(path.name, *form)) matching.push_back(entry);
  }
  for (const std::string& entry : matching)
    if (normal(entry)) return *DosFormOf(entry);
  return {};
}

}  // namespace dos
