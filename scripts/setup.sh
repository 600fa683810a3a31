#!/usr/bin/env bash
# Installs the Debian or Ubuntu packages that one use of the project needs,
# those that are missing, with apt-get: as root, or through sudo. When it runs
# on a terminal it asks first; otherwise it installs when it is root, and
# when it is not, prints the one apt-get line to run and stops (status 1).
#
#   scripts/setup.sh demo|play|test|windows|ci
#
#   demo     build the programs and run the demo (./demo.sh)
#   play     the demo's, and DOSBox to play the demo DOOM (./demo.sh --play)
#   test     build everything and run every test (scripts/test.sh)
#   windows  cross-build the Windows programs and test them under Wine
#            (scripts/windows.sh): MinGW-w64, Wine, GoogleTest's sources
#   ci       what .ci/run needs beyond the tests: clang, clang-format, the sanitizer and
#            fuzzer run-times, the Debian package tools and lintian, and the
#            Windows build's packages
#
# The package lists below are the only ones in the project.
set -euo pipefail

demo_packages=(cmake ninja-build g++ libvterm-dev)
play_packages=("${demo_packages[@]}" dosbox)
test_packages=("${demo_packages[@]}" libgtest-dev libgmock-dev tmux python3-pyte dosbox bcc elks-libc
  strace)
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 wine googletest tmux
  groff-base python3)
ci_packages=("${test_packages[@]}" clang clang-format libclang-rt-dev dpkg-dev lintian man-db
  "${windows_packages[@]}")

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  play) wanted=("${play_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  ci) wanted=("${ci_packages[@]}") ;;
  *)
    sed -n '6,17s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
esac

say() { echo "setup: $*" >&2; }

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  say "not a Debian or Ubuntu system: make sure these (Debian names) are installed:"
  say "  ${wanted[*]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q " installed$" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

line="apt-get install -y ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(none)
fi
interactive=0
[[ -t 0 && -t 2 ]] && interactive=1

say "missing: ${missing[*]}"
if [[ ${as_root[0]:-} == none || ($interactive -eq 0 && ${#as_root[@]} -gt 0) ]]; then
  say "install them as root, then run this again:"
  echo "  apt-get update && $line"
  exit 1
fi
if [[ $interactive -eq 1 ]]; then
  read -r -p "setup: run '${as_root[*]:+${as_root[*]} }$line' now? [Y/n] " answer
  case "$answer" in
    "" | [Yy]*) ;;
    *)
      say "nothing installed"
      exit 1
      ;;
  esac
fi
say "installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$log" 2>&1; }
if ! apt update || ! apt install -y --no-install-recommends "${missing[@]}"; then
  cat "$log" >&2
  say "apt-get failed"
  exit 1
fi
