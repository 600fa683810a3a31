#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64, runs their tests under Wine and
# packs the ZIP. Installs nothing: it needs Debian's g++-mingw-w64-x86-64-posix,
# wine64 (or wine), googletest (its sources in /usr/src/googletest), tmux,
# python3 and groff. ctest's JUnit report is BUILD_DIR/Testing/junit/results.xml.
# When a Linux build is at build/ (or VOSKAR_LINUX_BUILD), the demo
# round trip is also compared byte for byte with the Linux programs.
#
#   scripts/windows.sh [BUILD_DIR]     (default build-win)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win}"
linux_build="${VOSKAR_LINUX_BUILD:-$root/build}"
# A Wine prefix of the build's own (made by its first test), shared with no
# other build or run.
export VOSKAR_WINEPREFIX="${VOSKAR_WINEPREFIX:-$(realpath -m "$build")/wine-prefix}"

linux_bin=""
if [[ -x $linux_build/bin/voskar ]]; then
  linux_bin="$linux_build/bin"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DVOSKAR_WERROR=ON -DVOSKAR_LINUX_BIN="$linux_bin"
cmake --build "$build"
# The tests share one wineserver: no more of them at once than there are
# processors, four at most (on two processors, four at once made the start of
# a program fail now and then).
jobs=$(nproc 2>/dev/null || echo 4)
((jobs > 4)) && jobs=4
mkdir -p "$build/Testing/junit"
ctest --test-dir "$build" --output-on-failure -j"$jobs" \
  --output-junit "$(realpath "$build")/Testing/junit/results.xml"
(cd "$build" && cpack -G ZIP)

zip="$build/voskar-tc-$(sed -n 's/^project(voskar_tc LANGUAGES CXX VERSION \([0-9.]*\)).*/\1/p' \
  "$root/CMakeLists.txt")-win64.zip"
# The listing is read whole first: grep -q leaving a pipe early would fail it.
listing=$(cmake -E tar tf "$zip")
# The stand-ins are those of the conversion's tools, as the build lists them.
standins=()
while read -r _ standin; do standins+=("lib/voskar-tc/$standin.exe"); done <"$build/conversion-tools"
version=$(sed -n 's/^project(voskar_tc LANGUAGES CXX VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
for entry in bin/voskar.exe bin/kelpo.exe bin/dosshell.exe bin/kelpotab.exe \
  lib/voskar-tc/mkdemo.exe "${standins[@]}" doc/voskar.txt doc/dosshell.txt doc/real-tools.txt \
  README-windows.txt LICENSE.txt licenses/mingw-w64.txt licenses/gcc-runtime.txt \
  "source/voskar-tc-$version-source.zip"; do
  grep -q "/$entry\$" <<<"$listing" || {
    echo "windows.sh: $entry is missing from $zip" >&2
    exit 1
  }
done
# The users' guide is CRLF text for Notepad, and the manual pages name the
# Windows places.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
top=$(echo "$unpacked"/*)
for text in README-windows.txt doc/real-tools.txt LICENSE.txt; do
  if grep -q $'[^\r]$' "$top/$text" || grep -q '^$' "$top/$text"; then
    echo "windows.sh: $text has lines that do not end in CR LF" >&2
    exit 1
  fi
done
# The licence is the project's; the notices are those of what is linked in,
# MinGW's thread library among them.
diff -q <(tr -d '\r' <"$top/LICENSE.txt") "$root/LICENSE" >/dev/null ||
  { echo "windows.sh: LICENSE.txt is not the project's LICENSE" >&2; exit 1; }
grep -q 'winpthreads' "$top/licenses/mingw-w64.txt" ||
  { echo "windows.sh: the MinGW-w64 notice names no winpthreads" >&2; exit 1; }
# The source is there whole: the files this build was made from.
sources=$(cmake -E tar tf "$top/source/voskar-tc-$version-source.zip")
for file in CMakeLists.txt LICENSE installer/menu.cpp services/win/version.rc.in; do
  grep -qx "$file" <<<"$sources" || { echo "windows.sh: the source ZIP lacks $file" >&2; exit 1; }
done
# No document of the ZIP tells Linux ways (the README and the guide are
# Windows' own; the notices of others are theirs and left as they are).
linux='apt-get|sudo |/media/|~/|/usr/|/home/|/tmp/|\$HOME|export PATH|\.deb\b|scripts/'
found=$(cd "$top" && find . -path ./licenses -prune -o -path ./source -prune -o -type f \
  \( -name '*.txt' -o -name '*.md' \) ! -name LICENSE.txt -print0 |
  xargs -0 grep -n -E "$linux" || true)
if [[ -n $found ]]; then
  echo "$found" >&2
  echo "windows.sh: documents of the ZIP tell Linux ways" >&2
  exit 1
fi
# voskar.exe --help names the Windows guide, where the ZIP has it.
help=$("$root/scripts/wine-run.sh" "$top/bin/voskar.exe" --help | tr -d '\r')
grep -q 'doc\\real-tools\.txt$' <<<"$help" ||
  { echo "$help" >&2; echo "windows.sh: voskar.exe --help does not name doc\\real-tools.txt" >&2; exit 1; }
echo "windows.sh: $zip"
