#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh demo), builds the programs
# and nothing else (no tests, no benchmarks) in ./build-demo, installs them
# into ./stage, makes a fresh demo DOOM directory ./demo-doom and runs the
# Voskar TC installer in it.
#
#   ./demo.sh [--doom VERSION] [--keep]
#   ./demo.sh --play
#
#   --doom VERSION  the DOOM release the demo directory imitates (mkdemo's
#                   default when not given; mkdemo --help lists them)
#   --keep          keep an existing ./demo-doom, e.g. to un-install what an
#                   earlier run installed; without it the directory is made anew
#   --play          play ./demo-doom as DOS would: dosshell runs DOOM (DOOM.BAT
#                   once Voskar TC is installed) in DOSBox, which it installs
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
doom=
doom_given=0
keep=0
play=0

usage() { sed -n '7,15s/^# \{0,1\}//p' "$0"; }
say() { echo "demo.sh: $*"; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --doom)
      [[ $# -ge 2 ]] || { echo "demo.sh: --doom needs a value (a DOOM version)" >&2; exit 2; }
      doom="$2"
      doom_given=1
      shift 2
      ;;
    --doom=*) doom="${1#--doom=}"; doom_given=1; shift ;;
    --keep) keep=1; shift ;;
    --play) play=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
mkdemo="$root/stage/lib/voskar-tc/mkdemo"
# The DOOM versions are conversion/'s, which mkdemo lists: a version it does
# not know is refused before the demo directory is touched (and before the
# build, when an earlier one left mkdemo there).
check_doom() {
  [[ $doom_given -eq 1 ]] || return 0
  local known
  known="$("$mkdemo" --list-doom-versions)"
  if ! grep -qxF -- "$doom" <<<"$known"; then
    echo "demo.sh: unknown DOOM version '$doom': use $(awk 'NR > 1 { printf " or " } { printf "%s", $0 }' <<<"$known")" >&2
    exit 2
  fi
}

if [[ $play -eq 1 && ($keep -eq 1 || $doom_given -eq 1) ]]; then
  echo "demo.sh: --play plays the demo-doom there is; it takes no --doom or --keep" >&2
  exit 2
fi

cd "$root"
if [[ $play -eq 1 && ! -d demo-doom ]]; then
  echo "demo.sh: there is no demo-doom to play: make it with ./demo.sh first" >&2
  exit 1
fi

# Whether the demo directory holds an installed Voskar TC: DOOMEXE.EXE and
# DOOM.BAT, in any letter case.
installed() {
  local exe=0 bat=0 name
  for name in demo-doom/*; do
    case "${name##*/}" in
      [Dd][Oo][Oo][Mm][Ee][Xx][Ee].[Ee][Xx][Ee]) exe=1 ;;
      [Dd][Oo][Oo][Mm].[Bb][Aa][Tt]) bat=1 ;;
    esac
  done
  [[ $exe -eq 1 && $bat -eq 1 ]]
}

if [[ -x $mkdemo ]]; then
  check_doom
fi
if [[ $play -eq 1 ]]; then
  scripts/setup.sh play
else
  scripts/setup.sh demo
fi
cmake -S . -B build-demo -G Ninja -DBUILD_TESTING=OFF -DVOSKAR_BENCHMARKS=OFF
cmake --build build-demo
cmake --install build-demo --prefix stage

bin="$root/stage/bin"
for program in voskar dosshell kelpo; do
  if [[ ! -x "$bin/$program" ]]; then
    echo "demo.sh: $bin/$program was not built" >&2
    exit 1
  fi
done
check_doom

if [[ $play -eq 1 ]]; then
  if installed; then
    say "playing demo-doom: dosshell runs DOOM.BAT, which starts DOOMEXE.EXE with the conversion's WADs"
  else
    say "playing demo-doom: Voskar TC is not installed, so dosshell runs DOOM.EXE itself"
  fi
  # The demo's DOOM only prints a line: no window, its line shown here.
  if [[ -z ${VOSKAR_DOS_WINDOW:-} ]]; then
    export VOSKAR_DOS_WINDOW=never
    say "its DOOM is a DOS program that prints one line and ends: DOSBox runs it without a window"
  fi
  cd demo-doom
  status=0
  PATH="$bin:$PATH" "$bin/dosshell" /C DOOM || status=$?
  cd "$root"
  echo
  say "that was the demo's DOOM, a stand-in: the real game runs the same way, in a DOSBox window"
  if installed; then
    say "  un-install Voskar TC:  ./demo.sh --keep, then key 3"
  else
    say "  install Voskar TC:     ./demo.sh --keep, then key 2"
  fi
  exit $status
fi

if [[ $keep -eq 1 && -d demo-doom ]]; then
  say "keeping the existing demo-doom"
else
  if [[ -e demo-doom ]]; then
    if installed; then
      say "removing demo-doom of an earlier run, Voskar TC installed in it (--keep goes on with it)"
    else
      say "removing demo-doom of an earlier run (--keep goes on with it)"
    fi
    rm -rf demo-doom
  fi
  # mkdemo copies the stand-in tools, which live beside it, into the directory.
  "$mkdemo" demo-doom ${doom:+--doom "$doom"}
fi

cd demo-doom
status=0
# kelpo and dosshell, which voskar runs, come from the PATH.
PATH="$bin:$PATH" "$bin/voskar" || status=$?
cd "$root"
echo
if installed; then
  say "Voskar TC is installed in demo-doom"
  say "  play it:        ./demo.sh --play"
  say "  un-install it:  ./demo.sh --keep, then key 3"
else
  say "Voskar TC is not installed in demo-doom"
  say "  install it:     ./demo.sh --keep, then key 2"
  say "  play DOOM:      ./demo.sh --play"
fi
say "  start afresh:   ./demo.sh (makes demo-doom anew)"
exit $status
