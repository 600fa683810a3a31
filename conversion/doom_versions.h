// The DOOM releases the conversion knows: where each is told apart from the
// others, which bytes of its executable DeHackEd patches may change, and the
// text the string loader requires before it writes. The installer, the
// loader, the stand-ins, the demo maker, the benchmarks and the tests read
// them from here; a further release is a row of kDoomReleases.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace doom {

// Eight bytes at a 1-based position of the executable.
struct Probe {
  std::int64_t position;
  std::string_view word;
};

// Every known release holds "floating" here; a file without it is no DOOM the
// conversion knows.
inline constexpr Probe kCommonProbe{150426, "floating"};

// The text that holds the release probes' word "Floating", and the one the
// loader requires at AnchorPosition.
inline constexpr std::string_view kFloatingText = "Floating-point support not loaded";

struct Release {
  std::int16_t version;   // the installer's DoomVersion
  std::string_view name;  // as people write it: "1.2"
  Probe probe;            // "Floating" here in this release and in no other
  // The bytes (1-based, inclusive) that DeHackEd patches may change: the
  // thing, frame and weapon tables, clear of every probe and message text.
  std::int64_t patchable_first;
  std::int64_t patchable_last;
};

inline constexpr std::array<Release, 2> kDoomReleases{{
    {1, "1.2", {471325, "Floating"}, 520001, 560000},
    {2, "1.666", {686605, "Floating"}, 560001, 610000},
}};

// DoomVersion of an executable not identified.
inline constexpr std::int16_t kUnknownVersion = 0;

// Where DOOM 1.2 holds the text that the loader requires before it writes
// anything (1-based position).
inline constexpr std::int64_t AnchorPosition = kDoomReleases[0].probe.position;
inline constexpr std::string_view AnchorText = kFloatingText;

// The release of a version number, or nullptr.
constexpr const Release* FindRelease(std::int16_t version) {
  for (const Release& release : kDoomReleases)
    if (release.version == version) return &release;
  return nullptr;
}

// The version told by the probes' bytes: `common` read at kCommonProbe, and
// `at_release(release)` the bytes read at each release's probe. The common
// word must be there and exactly one release's word; anything else is
// kUnknownVersion.
template <typename ReadAtRelease>
std::int16_t VersionFromProbes(std::string_view common, ReadAtRelease at_release) {
  if (common != kCommonProbe.word) return kUnknownVersion;
  std::int16_t found = kUnknownVersion;
  for (const Release& release : kDoomReleases) {
    if (at_release(release) != release.probe.word) continue;
    if (found != kUnknownVersion) return kUnknownVersion;
    found = release.version;
  }
  return found;
}

}  // namespace doom
