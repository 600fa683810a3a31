#include "release_check.h"

namespace kelpo {

const doom::Release* AcceptedRelease(const ReadExe& read) {
  for (const doom::Release& release : doom::kDoomReleases) {
    if (!LoaderTakes(release)) continue;
    std::string found = read(release.anchor.position, release.anchor.text.size());
    found.resize(release.anchor.text.size(), '\0');
    if (found == release.anchor.text) return &release;
  }
  return nullptr;
}

std::string TakenReleaseNames() {
  std::string names;
  for (const doom::Release& release : doom::kDoomReleases) {
    if (!LoaderTakes(release)) continue;
    if (!names.empty()) names += " or ";
    names += "DOOM " + std::string(release.name);
  }
  return names;
}

}  // namespace kelpo
