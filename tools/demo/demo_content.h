// The generated files of the demo DOOM directory: a fake DOOM executable and
// IWAD, and the files of the demo conversion.
#pragma once

#include <string>
#include <vector>

#include "doom_exe.h"

namespace demo {

struct DemoFile {
  std::string name;  // DOS name, capitals
  std::string bytes;
};

inline constexpr std::size_t kExeSize = 720000;

// Every generated file of the demo directory for a DOOM release (1.2 or
// 1.666), the stand-in tools excepted. The same release gives the same bytes.
std::vector<DemoFile> MakeDemoFiles(standin::DoomRelease release);

}  // namespace demo
