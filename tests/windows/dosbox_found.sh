#!/usr/bin/env bash
# dosshell.exe finds DOSBox for Windows without settings where its installers
# put it, under Wine with a prefix of this test's own: a stand-in dosbox.exe
# (FAKE_DOSBOX.exe, which logs its starts and arguments beside itself) is put
# in each usual place in turn, and "DOOM" in a demo DOOM directory must start
# it there, with -noconsole for DOSBox 0.74 only. The user's temporary
# directory (where drive D: lies) and the DOOM directory have letters outside
# ASCII, which the stand-in, like a DOSBox reading the ANSI code page,
# refuses in its configuration and command line. With no DOSBox anywhere the
# message says what to install on Windows.
#
#   dosbox_found.sh WIN_BIN FAKE_DOSBOX.exe
set -euo pipefail

win_bin=$(cd "$1" && pwd)
fake=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d /tmp/voskar-found.XXXXXX)
export VOSKAR_WINEPREFIX="$scratch/prefix"
wine_run="$here/../../scripts/wine-run.sh"
trap 'WINEPREFIX="$VOSKAR_WINEPREFIX" wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
drive_c="$VOSKAR_WINEPREFIX/drive_c"

fail() {
  echo "dosbox_found: $*" >&2
  exit 1
}

"$wine_run" wineboot >/dev/null 2>&1
# A user whose name has a letter outside ASCII: the temporary directory is his.
mkdir -p "$drive_c/users/Jörg/AppData/Local/Temp"
for var in TEMP TMP; do
  "$wine_run" reg add 'HKCU\Environment' /v $var /t REG_SZ \
    /d 'C:\users\Jörg\AppData\Local\Temp' /f >/dev/null 2>&1
done
doom="$scratch/Jörg's DOOM"
"$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$doom" >/dev/null

# Runs "DOOM" with the environment given; its output in $out, status in $status.
run_doom() {
  set +e
  out=$(cd "$doom" && env "$@" "$wine_run" "$win_bin/dosshell.exe" /C DOOM 2>&1 | tr -d '\r')
  status=$?
  set -e
}

# The user's own programs (%LOCALAPPDATA%\Programs), below drive C:.
local_programs=$("$wine_run" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
local_programs=${local_programs#C:\\}
local_programs=${local_programs//\\//}/Programs

# Where       the stand-in goes (below drive C:)       the first argument expected
cases=(
  "Program Files (x86)/DOSBox-0.74-3/DOSBox.exe|-noconsole"
  "Program Files/DOSBox Staging/dosbox.exe|-conf"
  "DOSBox-X/dosbox-x.exe|-conf"
  "$local_programs/DOSBox Staging/dosbox.exe|-conf"
)
for c in "${cases[@]}"; do
  place=${c%|*} first=${c#*|}
  mkdir -p "$drive_c/$(dirname "$place")"
  cp "$fake" "$drive_c/$place"
  run_doom
  log="$drive_c/$(dirname "$place")/starts.log"
  [[ $status == 0 && -f $log ]] || fail "not started in C:\\$place (status $status): $out"
  grep -q "^ran C:\\\\DOOM.EXE" <<<"$out" || fail "no run through C:\\$place: $out"
  [[ $(head -1 "$log" | cut -d' ' -f2) == "$first" ]] ||
    fail "C:\\$place was started as: $(head -1 "$log")"
  rm -rf "${drive_c:?}/$(dirname "$place")"
done

# App Paths in the registry, with quotes around the program, as installers write it.
mkdir -p "$drive_c/Games/Box"
cp "$fake" "$drive_c/Games/Box/dosbox.exe"
"$wine_run" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\dosbox.exe' \
  /ve /d '"C:\Games\Box\dosbox.exe"' /f >/dev/null 2>&1
run_doom
[[ $status == 0 && -f $drive_c/Games/Box/starts.log ]] || fail "App Paths not followed: $out"
"$wine_run" reg delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\dosbox.exe' \
  /f >/dev/null 2>&1
rm -rf "$drive_c/Games"

# VOSKAR_DOSBOX and PATH in quotes, as cmd users write them.
mkdir -p "$drive_c/My Tools/DOSBox 0.74"
cp "$fake" "$drive_c/My Tools/DOSBox 0.74/DOSBox.exe"
run_doom VOSKAR_DOSBOX='"C:\My Tools\DOSBox 0.74\DOSBox.exe"'
[[ $status == 0 ]] || fail "VOSKAR_DOSBOX in quotes refused: $out"
run_doom WINEPATH='"C:\My Tools\DOSBox 0.74"'
[[ $status == 0 ]] || fail "a PATH entry in quotes not followed: $out"
[[ $(grep -c '^start -noconsole -conf ' "$drive_c/My Tools/DOSBox 0.74/starts.log") == 2 ]] ||
  fail "not two starts with -noconsole: $(cat "$drive_c/My Tools/DOSBox 0.74/starts.log")"
rm -rf "$drive_c/My Tools"

# None: a Windows message.
run_doom
[[ $status == 1 ]] || fail "status $status without DOSBox"
grep -q "DOSBox is needed to run DOS program DOOM.EXE: install DOSBox for Windows" <<<"$out" ||
  fail "not the Windows message: $out"
echo "dosbox_found: passed"
