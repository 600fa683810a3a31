#include "doom_exe.h"

#include <string>

namespace standin {

namespace {

std::string BytesAt(std::string_view exe, std::int64_t position, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = static_cast<std::size_t>(position - 1) + i;
    if (at < exe.size()) out[i] = exe[at];
  }
  return out;
}

}  // namespace

DoomRelease IdentifyDoom(std::string_view exe) {
  if (BytesAt(exe, kProbeSmallFloating, 8) != kSmallFloating) return DoomRelease::kUnknown;
  bool at1666 = BytesAt(exe, kProbeFloating1666, 8) == kFloating;
  bool at12 = BytesAt(exe, kProbeFloating12, 8) == kFloating;
  if (at1666 && !at12) return DoomRelease::kDoom1666;
  if (at12 && !at1666) return DoomRelease::kDoom12;
  return DoomRelease::kUnknown;
}

std::string_view ReleaseName(DoomRelease release) {
  switch (release) {
    case DoomRelease::kDoom12:
      return "1.2";
    case DoomRelease::kDoom1666:
      return "1.666";
    case DoomRelease::kUnknown:
      break;
  }
  return "unknown";
}

Region PatchableRegion(DoomRelease release) {
  // The thing, frame and weapon tables of each release; none of them reaches
  // a probe or the game's message texts.
  switch (release) {
    case DoomRelease::kDoom12:
      return {520001, 560000};
    case DoomRelease::kDoom1666:
      return {560001, 610000};
    case DoomRelease::kUnknown:
      break;
  }
  return {};
}

}  // namespace standin
