#!/usr/bin/env bash
# The Windows programs under Wine and the Linux programs, given the same
# commands in the demo DOOM directories that their mkdemo makes (the same
# bytes but for the stand-in tools, programs of each system), must print the
# same text, end with the same status and leave the same bytes in every file.
# Each bin directory has the stand-ins and mkdemo in ../lib/voskar-tc.
#
#   same_as_linux.sh WIN_BIN LINUX_BIN     (exit 77, skipped, without LINUX_BIN)
set -uo pipefail

win_bin=$(cd "$1" && pwd)
if [[ -z ${2:-} ]]; then
  echo "same_as_linux: no Linux build to compare with (VOSKAR_LINUX_BIN)"
  exit 77
fi
linux_bin=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-same.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# A program of a build: in bin, or among the tools beside it.
program_in() {
  if [[ -e $1/$2 ]]; then echo "$1/$2"; else echo "$1/../lib/voskar-tc/$2"; fi
}

"$(program_in "$linux_bin" mkdemo)" "$scratch/linux-demo" >/dev/null || exit 1
"$wine_run" "$(program_in "$win_bin" mkdemo.exe)" "$scratch/win-demo" >/dev/null || exit 1
failures=0
# The stand-in tools in the DOOM directory are programs of their own system:
# the directories are compared without them (VOSKAR_TOOL_DOS_NAMES, from the
# build).
not_tools=()
for tool in ${VOSKAR_TOOL_DOS_NAMES:?}; do not_tools+=(-x "$tool"); done

# One command, as its program and arguments, run by each build in a fresh
# copy of its demo directory, with standard input from /dev/null or, in
# compare_typed, a pipe with the keys typed.
compare() {
  compare_typed "" "$@"
}

compare_typed() {
  local keys=$1 program=$2
  shift 2
  rm -rf "$scratch/linux" "$scratch/win"
  cp -r "$scratch/linux-demo" "$scratch/linux"
  cp -r "$scratch/win-demo" "$scratch/win"
  printf '%s' "$keys" | (cd "$scratch/linux" && PATH="$linux_bin:$PATH" "$(program_in "$linux_bin" "$program")" \
    "$@" >"$scratch/linux.out" 2>"$scratch/linux.err")
  local linux_status=$?
  printf '%s' "$keys" | (cd "$scratch/win" && "$wine_run" "$(program_in "$win_bin" "$program.exe")" "$@" \
    >"$scratch/win.out" 2>"$scratch/win.err")
  local win_status=$?
  if [[ ${places:-0} == 1 ]]; then
    # The lines that name a file of the installation, indented by two blanks,
    # name each build's own: the rest must be the same.
    sed -i 's/^  .*/  (a file of this installation)/' "$scratch/linux.out" "$scratch/win.out"
  fi
  local what="${keys:+keys '$keys' to }$program $*" bad=""
  [[ $linux_status == "$win_status" ]] || bad+=" status $linux_status/$win_status"
  cmp -s "$scratch/linux.out" "$scratch/win.out" || bad+=" output"
  cmp -s "$scratch/linux.err" "$scratch/win.err" || bad+=" errors"
  diff -r -q "${not_tools[@]}" "$scratch/linux" "$scratch/win" >/dev/null || bad+=" files"
  if [[ -n $bad ]]; then
    echo "DIFFERS ($bad ): $what"
    diff "$scratch/linux.out" "$scratch/win.out" | head -10
    diff "$scratch/linux.err" "$scratch/win.err" | head -10
    diff -r -q "${not_tools[@]}" "$scratch/linux" "$scratch/win" | head -5
    failures=$((failures + 1))
  else
    echo "same: $what (status $linux_status)"
  fi
}

compare kelpo kq-18.str
compare kelpo KQ-20.STR
compare kelpo missing.str
compare kelpo
compare kelpo VOSKAR.TXT
compare kelpotab show KQ-18.STR
compare kelpotab check KQ-18.STR DOOM.EXE
compare dosshell /C "echo hello there"
compare dosshell /C "ren KQ-5.GIF NEW.GIF"
compare dosshell /C "ren kq-5.gif KQ-6.GIF"
compare dosshell /C "ren NOPE.GIF X.GIF"
compare dosshell /C "del KQ-6.GIF"
compare dosshell /C "del KQ-?.GIF"
compare dosshell /C "del *.*"
compare dosshell /C "del NOPE.GIF"
compare dosshell /C "nosuchprog"
compare dosshell /C "Kelpo kq-18.str"
compare dosshell /C "DmAdds KQ-0.wad kq-1.wad"
compare dosshell /C "Dehacked -load KQ-4.DEH"
compare dosshell /C "DmGraph gate1 -e NEW.GIF"
compare dosshell /C "pause"
compare dosshell /C "ECHO OFF"
compare dosshell /C "rem anything"
compare dosshell /C "del C:\\NOPE\\X.GIF"
compare kelpo "a+b.str"
compare dehacked -save KQ-11.DEH
compare dmgraph nosuchlump -e X.GIF
compare voskar
compare voskar /force
# The standard options of every program.
for program in kelpo kelpotab dosshell ${VOSKAR_STANDINS:?} mkdemo; do
  compare "$program" --help
  compare "$program" --version
done
# voskar's help names mkdemo and the guide where each build has them.
places=1 compare voskar --help
compare voskar --version
compare_typed 2 voskar
compare_typed 1x4 voskar
compare_typed 3 voskar

if ((failures > 0)); then
  echo "same_as_linux: $failures commands differ"
  exit 1
fi
echo "same_as_linux: every command the same"
