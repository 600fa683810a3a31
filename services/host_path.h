// Host paths between the programs' strings and std::filesystem. The strings
// are the host's bytes on POSIX and UTF-8 on Windows, where the C++ library
// would read a path made from a narrow string in another code page: every
// such path is made and told through these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dos {

std::filesystem::path HostPath(const std::string& text);
std::string HostPathText(const std::filesystem::path& path);

// The host directory at the root of a DOS drive letter (either case), or
// nothing when the host has no such drive. POSIX: C: alone, at "/". Windows:
// each drive there is, at "X:/".
std::optional<std::string> DriveRoot(char letter);

}  // namespace dos
