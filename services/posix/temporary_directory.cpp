#include "temporary_directory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace dos {

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp ? tmp : "";
  bool plain = dir.starts_with("/") && std::all_of(dir.begin(), dir.end(), [](char c) {
                 return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' ||
                        c == '_' || c == '-';
               });
  return plain ? dir : "/tmp";
}

std::string MakePrivateDirectory(const std::string& name) {
  std::string templ = TemporaryDirectory() + "/" + name + ".XXXXXX";
  return ::mkdtemp(templ.data()) ? templ : std::string{};  // mode 0700
}

}  // namespace dos
