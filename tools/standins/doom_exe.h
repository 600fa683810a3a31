// What the stand-in tools know of the DOOM executable: which release it is,
// told by the same three probes the installer makes, and which of its bytes
// DeHackEd may change in each release.
#pragma once

#include <cstdint>
#include <string_view>

namespace standin {

enum class DoomRelease { kUnknown, kDoom12, kDoom1666 };

// 1-based positions of the probes and the words they look for.
inline constexpr std::int64_t kProbeSmallFloating = 150426;  // "floating" in every release
inline constexpr std::int64_t kProbeFloating1666 = 686605;   // "Floating" in 1.666 only
inline constexpr std::int64_t kProbeFloating12 = 471325;     // "Floating" in 1.2 only
inline constexpr std::string_view kSmallFloating = "floating";
inline constexpr std::string_view kFloating = "Floating";
inline constexpr std::string_view kFloatingText = "Floating-point support not loaded";

// 8 bytes at "floating" first; then "Floating" at exactly one of the two
// release positions. A file too short for a probe reads as zero bytes there.
DoomRelease IdentifyDoom(std::string_view exe);

// "1.2", "1.666" or "unknown".
std::string_view ReleaseName(DoomRelease release);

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
