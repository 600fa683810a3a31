#!/usr/bin/env bash
# dosshell.exe's way to a DOS program under Wine, with a stand-in for
# dosbox.exe (there is no DOSBox for Windows here): in a demo DOOM directory
# whose name has a blank and a letter outside ASCII,
# "DOOM -x" goes to the program VOSKAR_DOSBOX names, with drive C: at the
# current directory itself (no links on Windows), drive D: in a private
# directory that is gone afterwards, the command tail as typed, what the
# program wrote shown and its status given back; and every file of the DOOM
# directory is as it was.
#
#   dosbox_path.sh WIN_BIN FAKE_DOSBOX.exe
set -euo pipefail

win_bin=$(cd "$1" && pwd)
fake=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-dosbox.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

doom="Jörg's doom"

fail() {
  echo "dosbox_path: $*" >&2
  exit 1
}

"$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$scratch/$doom" >/dev/null
(cd "$scratch/$doom" && sha256sum -- * >"$scratch/before")

set +e
out=$(cd "$scratch/$doom" && VOSKAR_DOSBOX="$fake" FAKE_DOSBOX_STATUS=3 \
  "$wine_run" "$win_bin/dosshell.exe" /C "DOOM -x  %1" 2>&1)
status=$?
set -e
echo "$out"
[[ $status == 3 ]] || fail "status $status, not the program's 3"
shown=$(printf '%s\n' "$out" | tr -d '\r')
line=$(grep '^ran ' <<<"$shown") || fail "the program's output is not shown"
[[ $line == 'ran C:\DOOM.EXE -x  %1' ]] || fail "not the command as typed: $line"
# The directories come in hexadecimal, on lines led by their drive.
unhex() { sed -n "s/^$1: //p" <<<"$shown" | tr -d '\n' | xxd -r -p; }
c_dir=$(unhex C)
d_dir=$(unhex D)
[[ $("$wine_run" winepath -u "$c_dir" 2>/dev/null | tr -d '\r') -ef $scratch/$doom ]] ||
  fail "drive C: is $c_dir, not the DOOM directory"
d_host=$("$wine_run" winepath -u "$d_dir" 2>/dev/null | tr -d '\r')
[[ -n $d_host && ! -e $d_host && ! -e $(dirname "$d_host") ]] ||
  fail "the private directory of drive D: ($d_dir) is still there"
(cd "$scratch/$doom" && sha256sum -- * >"$scratch/after")
cmp -s "$scratch/before" "$scratch/after" || fail "the DOOM directory changed"

# A DOSBox that ended without leaving the program's status: the program did not
# end by itself, and dosshell ends as a program stopped by Ctrl-C does.
set +e
out=$(cd "$scratch/$doom" && VOSKAR_DOSBOX="$fake" FAKE_DOSBOX_STATUS=x \
  "$wine_run" "$win_bin/dosshell.exe" /C "DOOM" 2>&1)
status=$?
set -e
# Ended as a program stopped by Ctrl-C (0xC000013A), whose low byte the shell sees.
[[ $status == 58 ]] || fail "status $status for a run without a status"
printf '%s\n' "$out" | grep -q "DOSBox was closed before DOS program DOOM.EXE ended" ||
  fail "no message for a run without a status: $out"
echo "dosbox_path: passed"
