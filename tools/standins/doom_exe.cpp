/*
 * Answers questions about DOOM releases from the table in doom_versions.h, keeping no state of its
 * own. IdentifyDoom turns an executable's bytes into a DoomRelease, and the other lookups take
 * that value back to its table row through Find. The enum values must therefore equal the table's
 * version numbers, as they are cast both ways.
 */
#include "doom_exe.h"

#include <string>

namespace standin {

namespace {

// Positions are 1-based, and bytes past the end stay zero: 8 bytes from position 8 of a 10-byte
// file give 3 real bytes and 5 zeros.
std::string BytesAt(std::string_view exe, std::int64_t position, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = static_cast<std::size_t>(position - 1) + i;
    if (at < exe.size()) out[i] = exe[at];
  }
  return out;
}

const doom::Release* Find(DoomRelease release) {
  return doom::FindRelease(static_cast<std::int16_t>(release));
}

}  // namespace

DoomRelease IdentifyDoom(std::string_view exe) {
  std::int16_t version = doom::VersionFromProbes(
      BytesAt(exe, doom::kCommonProbe.position, 8),
      [exe](const doom::Release& release) { return BytesAt(exe, release.probe.position, 8); });
  return static_cast<DoomRelease>(version);
}

std::int64_t ProbePosition(DoomRelease release) {
  const doom::Release* known = Find(release);
  return known != nullptr ? known->probe.position : 0;
}

std::string_view ReleaseName(DoomRelease release) {
  const doom::Release* known = Find(release);
  return known != nullptr ? known->name : "unknown";
}

DoomRelease ReleaseNamed(std::string_view name) {
  for (const doom::Release& release : doom::kDoomReleases)
    if (release.name == name) return static_cast<DoomRelease>(release.version);
  return DoomRelease::kUnknown;
}

std::string KnownReleaseNames(std::string_view quote_before, std::string_view quote_after) {
  std::string names;
  for (std::size_t i = 0; i < doom::kDoomReleases.size(); ++i) {
    // Only the last name gets " or " before it; with three names the separators are ", " and then
    // " or ".
    if (i > 0) names += i + 1 == doom::kDoomReleases.size() ? " or " : ", ";
    names += std::string(quote_before) + std::string(doom::kDoomReleases[i].name) +
             std::string(quote_after);
  }
  return names;
}

Region PatchableRegion(DoomRelease release) {
  const doom::Release* known = Find(release);
  // The default Region runs from 0 to -1, so its Size() is 0.
  if (known == nullptr) return {};
  return {known->patchable_first, known->patchable_last};
}

}  // namespace standin
