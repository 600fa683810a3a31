// The DOOM releases the conversion knows: where each is told apart from the
// others, which bytes of its executable DeHackEd patches may change, where
// its message texts lie and, for a release that takes string tables, the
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

// The text that holds the release probes' word "Floating".
inline constexpr std::string_view kFloatingText = "Floating-point support not loaded";

// Where a release takes string tables: the text that the string loader
// requires at a 1-based position before it writes anything. A release that
// takes none has position 0.
struct Anchor {
  std::int64_t position = 0;
  std::string_view text;
  constexpr bool Present() const { return position > 0; }
};

struct Release {
  std::int16_t version;   // the installer's DoomVersion
  std::string_view name;  // as people write it: "1.2"
  Probe probe;            // "Floating" here in this release and in no other
  // The bytes that DeHackEd patches may change: the thing, frame and weapon
  // tables, clear of every probe and message text.
  std::int64_t patchable_first;
  std::int64_t patchable_last;
  // The bytes that hold the game's message texts, all that string tables
  // change: clear of every probe, anchor and patchable byte.
  std::int64_t texts_first;
  std::int64_t texts_last;
  Anchor anchor;  // none for a release without string tables
};

inline constexpr std::array<Release, 2> kDoomReleases{{
    {.version = 1,
     .name = "1.2",
     .probe = {471325, "Floating"},
     .patchable_first = 520001,
     .patchable_last = 560000,
     .texts_first = 430001,
     .texts_last = 470000,
     .anchor = {471325, kFloatingText}},
    {.version = 2,
     .name = "1.666",
     .probe = {686605, "Floating"},
     .patchable_first = 560001,
     .patchable_last = 610000,
     .texts_first = 480001,
     .texts_last = 520000,
     .anchor = {}},
}};

// DoomVersion of an executable not identified.
inline constexpr std::int16_t kUnknownVersion = 0;

// The release of a version number, or nullptr.
constexpr const Release* FindRelease(std::int16_t version) {
  for (const Release& release : kDoomReleases)
    if (release.version == version) return &release;
  return nullptr;
}

// Each release's message texts and patchable bytes lie apart from each other
// and from every probe and anchor of any release, so that neither a patch nor
// a string table can change how an executable is told apart or accepted.
constexpr bool RegionsKeepClear() {
  auto meet = [](std::int64_t first, std::int64_t last, std::int64_t from, std::int64_t to) {
    return from <= last && to >= first;
  };
  for (const Release& r : kDoomReleases) {
    if (r.texts_first < 1 || r.texts_last < r.texts_first) return false;
    if (meet(r.patchable_first, r.patchable_last, r.texts_first, r.texts_last)) return false;
    auto clear_of = [&](std::int64_t position, std::size_t size) {
      const std::int64_t last = position + static_cast<std::int64_t>(size) - 1;
      return !meet(r.texts_first, r.texts_last, position, last) &&
             !meet(r.patchable_first, r.patchable_last, position, last);
    };
    if (!clear_of(kCommonProbe.position, kCommonProbe.word.size())) return false;
    for (const Release& other : kDoomReleases) {
      if (!clear_of(other.probe.position, other.probe.word.size())) return false;
      if (other.anchor.Present() && !clear_of(other.anchor.position, other.anchor.text.size()))
        return false;
    }
  }
  return true;
}
static_assert(RegionsKeepClear());

// The release whose executable the string loader writes into: DOOM 1.2.
inline constexpr const Release& kLoaderRelease = *FindRelease(1);
static_assert(kLoaderRelease.anchor.Present());

// Where DOOM 1.2 holds the text that the loader requires before it writes
// anything (1-based position).
inline constexpr std::int64_t AnchorPosition = kLoaderRelease.anchor.position;
inline constexpr std::string_view AnchorText = kLoaderRelease.anchor.text;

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
