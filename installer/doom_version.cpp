// Which DOOM this is, told by the words found at the probes of the executable.

#include "voskar.h"

namespace voskar {

using namespace dos;

std::int16_t GetDoomVersion() {
  if (FileExists(conversion::kDoomExe) != 0) {
    OpenBinaryToRead(conversion::kDoomExe, 1);
  } else if (FileExists(conversion::kMovedExe) != 0) {
    OpenBinaryToRead(conversion::kMovedExe, 1);
  } else {
    return 0;  // the file checks have already refused a directory without one
  }
  std::string common = ReadAt(1, doom::kCommonProbe.position, 8);
  std::int16_t v = doom::VersionFromProbes(
      common, [](const doom::Release& release) { return ReadAt(1, release.probe.position, 8); });
  CloseFile(1);
  return v;
}

}  // namespace voskar
