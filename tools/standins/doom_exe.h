// What the stand-in tools know of the DOOM executable: which release it is,
// told by the same probes the installer makes (doom_versions.h), and which of
// its bytes DeHackEd may change in each release.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doom_versions.h"

namespace standin {

// The installer's DoomVersion of each release.
enum class DoomRelease : std::int16_t { kUnknown = 0, kDoom12 = 1, kDoom1666 = 2 };

// The release the probes tell, as the installer tells it. A file too short
// for a probe reads as zero bytes there.
DoomRelease IdentifyDoom(std::string_view exe);

// 1-based position of the "Floating" probe of a known release.
std::int64_t ProbePosition(DoomRelease release);

// "1.2", "1.666" or "unknown".
std::string_view ReleaseName(DoomRelease release);
// The release of that name ("1.2"), or kUnknown.
DoomRelease ReleaseNamed(std::string_view name);
// The names of the known releases, each between `quote_before` and
// `quote_after`, as a person lists them: "1.2 or 1.666", "1.2, 1.666 or 1.9".
std::string KnownReleaseNames(std::string_view quote_before = "",
                              std::string_view quote_after = "");

// Bytes first to last (1-based, inclusive) that DeHackEd patches may change.
struct Region {
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool Holds(std::int64_t from, std::int64_t to) const { return from >= first && to <= last; }
  std::int64_t Size() const { return last - first + 1; }
};

// The patchable region of a known release (empty for kUnknown).
Region PatchableRegion(DoomRelease release);

}  // namespace standin
