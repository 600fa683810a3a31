#include "temporary_directory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace dos {

namespace {

// DOSBox takes the lines of its configuration to 255 characters or so; a
// drive mounted deep inside a private directory of a longer TMPDIR would not
// fit there.
constexpr std::size_t kLongestTemporaryDirectory = 128;

}  // namespace

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp ? tmp : "";
  bool plain = dir.starts_with("/") && dir.size() <= kLongestTemporaryDirectory &&
               std::all_of(dir.begin(), dir.end(), [](char c) {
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
