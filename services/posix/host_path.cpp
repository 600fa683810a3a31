/*
 * Passes path text through unchanged and roots drive C, in either case, at "/"; other letters have
 * no root.
 */
#include "host_path.h"

namespace dos {

std::filesystem::path HostPath(const std::string& text) {
  return text;
}

std::string HostPathText(const std::filesystem::path& path) {
  return path.string();
}

std::optional<std::string> DriveRoot(char letter) {
  if (letter == 'C' || letter == 'c') return std::string("/");
  return std::nullopt;
}

}  // namespace dos
