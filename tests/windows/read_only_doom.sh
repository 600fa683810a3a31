#!/usr/bin/env bash
# A read-only DOOM.EXE as Windows users see it. Under Wine as root a file
# without write permission still opens for writing, so this test runs Wine as
# an ordinary user (nobody, through setpriv, when it runs as root), with a Wine
# prefix of that user's own: there the file has the read-only attribute and
# cannot be written, as on Windows. kelpo.exe refuses it and changes nothing,
# dosshell's DEL says "Access denied" and leaves it, and a stand-in that
# replaces it refuses; with a Linux build's bin directory, kelpo's text and
# status are those of the Linux kelpo on a file without write permission.
#
#   read_only_doom.sh WIN_BIN [LINUX_BIN]
set -euo pipefail

win_bin=$(cd "$1" && pwd)
linux_bin=${2:+$(cd "$2" && pwd)}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-readonly.XXXXXX)
chmod 755 "$scratch"

as_user=()
if [[ $(id -u) == 0 ]]; then
  command -v setpriv >/dev/null || { echo "read_only_doom: no setpriv to leave root"; exit 77; }
  user=nobody
  id "$user" >/dev/null 2>&1 || { echo "read_only_doom: no user $user"; exit 77; }
  as_user=(setpriv --reuid="$(id -u $user)" --regid="$(id -g $user)" --clear-groups
    env HOME="$scratch/home")
fi
mkdir -p "$scratch/home"
[[ ${#as_user[@]} -gt 0 ]] && chown -R nobody:"$(id -gn nobody)" "$scratch"
export VOSKAR_WINEPREFIX="$scratch/home/prefix"
cleanup() {
  "${as_user[@]}" env WINEPREFIX="$VOSKAR_WINEPREFIX" wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "read_only_doom: $*" >&2
  exit 1
}

# Runs a command as the ordinary user; its output in $out, status in $status.
run() {
  set +e
  out=$(cd "$1" && shift && "${as_user[@]}" "$@" 2>&1 | tr -d '\r')
  status=${PIPESTATUS[0]}
  set -e
}

# The whole copy is readable, for the ordinary user to run the programs.
cp -r "$win_bin/.." "$scratch/win"
[[ ${#as_user[@]} -gt 0 ]] && chown -R nobody:"$(id -gn nobody)" "$scratch/win"
run "$scratch" "$wine_run" wineboot
run "$scratch" "$wine_run" "$scratch/win/lib/voskar-tc/mkdemo.exe" "$scratch/doom"
[[ $status == 0 ]] || fail "mkdemo.exe failed: $out"
doom="$scratch/doom"
chmod 444 "$doom/DOOM.EXE"
before=$(md5sum <"$doom/DOOM.EXE")

run "$doom" "$wine_run" "$scratch/win/bin/kelpo.exe" KQ-18.STR
kelpo_out=$out kelpo_status=$status
[[ $status == 1 ]] || fail "kelpo.exe on a read-only DOOM.EXE: status $status: $out"
[[ $(md5sum <"$doom/DOOM.EXE") == "$before" ]] || fail "kelpo.exe changed a read-only DOOM.EXE"

run "$doom" "$wine_run" "$scratch/win/bin/dosshell.exe" /C "DEL DOOM.EXE"
grep -q "Access denied" <<<"$out" || fail "DEL of a read-only DOOM.EXE said: $out"
[[ -f $doom/DOOM.EXE ]] || fail "DEL removed a read-only DOOM.EXE"

run "$doom" "$wine_run" "$doom/DEHACKED.EXE" -load KQ-4.DEH
[[ $status == 1 ]] || fail "the DeHackEd stand-in on a read-only DOOM.EXE: status $status: $out"
[[ $(md5sum <"$doom/DOOM.EXE") == "$before" ]] || fail "the stand-in changed a read-only DOOM.EXE"

if [[ -n $linux_bin ]]; then
  cp -r "$linux_bin/.." "$scratch/linux"
  mkdir "$scratch/linux-doom-parent"
  "$scratch/linux/lib/voskar-tc/mkdemo" "$scratch/linux-doom-parent/doom" >/dev/null
  [[ ${#as_user[@]} -gt 0 ]] && chown -R nobody:"$(id -gn nobody)" "$scratch/linux" "$scratch/linux-doom-parent"
  chmod 444 "$scratch/linux-doom-parent/doom/DOOM.EXE"
  run "$scratch/linux-doom-parent/doom" "$scratch/linux/bin/kelpo" KQ-18.STR
  [[ $status == "$kelpo_status" && $out == "$kelpo_out" ]] ||
    fail "kelpo differs: Windows $kelpo_status '$kelpo_out', Linux $status '$out'"
fi
echo "read_only_doom: passed"
