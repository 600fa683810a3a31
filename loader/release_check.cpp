/*
 * Filters the release table through LoaderTakes for both the check and the names, so the two
 * cannot disagree.
 */
#include "release_check.h"

#include <vector>

namespace kelpo {

const doom::Release* AcceptedRelease(const ReadExe& read) {
  for (const doom::Release& release : doom::kDoomReleases) {
    if (!LoaderTakes(release)) continue;
    std::string found = read(release.anchor.position, release.anchor.text.size());
    // Pads a short read with zero bytes, so both sides compare at the anchor's length.
    found.resize(release.anchor.text.size(), '\0');
    if (found == release.anchor.text) return &release;
  }
  return nullptr;
}

std::string TakenReleaseNames() {
  std::vector<std::string> names;
  for (const doom::Release& release : doom::kDoomReleases)
    if (LoaderTakes(release)) names.push_back("DOOM " + std::string(release.name));
  std::string text;
  // Three names would join as "A, B or C".
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

}  // namespace kelpo
