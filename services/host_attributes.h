// The DOS attributes a host file system keeps: posix/host_attributes.cpp (FAT
// only) and win/host_attributes.cpp (every file system).
#pragma once

#include <string>

namespace dos {

// Whether the file system that holds directory `dir` keeps DOS attributes.
bool KeepsDosAttributes(const std::string& dir);
// Whether the file at host_path has the hidden or the system attribute.
bool HiddenOrSystem(const std::string& host_path);

}  // namespace dos
