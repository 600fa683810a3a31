// Which DOOM releases the string loader writes into, and whether an
// executable is one of them: the one check that kelpo makes before it writes
// and that kelpotab makes for the author of a table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "doom_versions.h"

namespace kelpo {

// Whether the loader writes into executables of this release. It takes DOOM
// 1.2 alone, as the DOS loader did: a table made for one release must not be
// applied to another's executable.
constexpr bool LoaderTakes(const doom::Release& release) {
  return release.anchor.Present() && release.version == doom::kLoaderRelease.version;
}

// The bytes of an executable at a 1-based position; bytes past its end are
// zero bytes.
using ReadExe = std::function<std::string(std::int64_t position, std::size_t count)>;

// The release the loader takes an executable as: the release it writes into
// whose anchor text the executable holds at the anchor's position, or nullptr
// when there is none and the loader refuses the executable.
const doom::Release* AcceptedRelease(const ReadExe& read);

// The releases the loader writes into, as people name them: "DOOM 1.2".
std::string TakenReleaseNames();

}  // namespace kelpo
