#!/usr/bin/env bash
# The demo round trip with the Windows programs under Wine, on a console in
# tmux: mkdemo.exe makes a demo DOOM directory, voskar.exe shows its main
# screen, installs the conversion (the stand-ins and kelpo.exe run through
# dosshell.exe) and un-installs it, and every file of the demo directory is
# byte for byte what it was. With a Linux build's bin directory as the second
# argument, the same round trip runs with the Linux programs beside it: the
# two directories must hold the same bytes after each step, and the main
# screens show the same characters in the same colours, the cursor in the
# same place (tests/windows/pane_cells.py reads the colours). mkdemo is in
# ../lib/voskar-tc beside each bin directory, as installed.
#
#   round_trip.sh WIN_BIN [LINUX_BIN]
set -euo pipefail

win_bin=$(cd "$1" && pwd)
linux_bin=${2:+$(cd "$2" && pwd)}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
win_voskar=$("$wine_run" winepath -w "$win_bin/voskar.exe" 2>/dev/null | tr -d '\r')
scratch=$(mktemp -d /tmp/voskar-win.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "round_trip: $*" >&2
  exit 1
}

# Waits (polling, up to a limit) for a text on the pane of a session.
wait_for() {
  local session=$1 text=$2 limit=${3:-180}
  local start=$SECONDS
  until tmux -S "$sock" capture-pane -p -t "$session" | grep -qF -- "$text"; do
    if ((SECONDS - start > limit)); then
      tmux -S "$sock" capture-pane -p -t "$session" >&2
      fail "no '$text' on the $session screen after ${limit}s"
    fi
    sleep 0.2
  done
}

# Starts voskar in a directory on an 80x25 console, waits for the main
# screen, presses a key and waits for the program to end.
run_voskar() {
  local session=$1 dir=$2 key=$3 status=$4
  local command
  if [[ $session == win ]]; then
    # From cmd, as a console user starts it (a console of its own would
    # wait for a key at the end).
    command="cd '$dir' && '$wine_run' cmd /c '$win_voskar'; echo VOSKAR-EXIT=\$?; sleep 600"
  else
    command="cd '$dir' && PATH='$linux_bin':\$PATH '$linux_bin/voskar'; echo VOSKAR-EXIT=\$?; sleep 600"
  fi
  tmux -S "$sock" new-session -d -s "$session" -x 80 -y 25 "$command"
  wait_for "$session" "Current Voskar TC Status: $status"
  wait_for "$session" "4) Quit"
  # What a person sees: characters and colours, and where the cursor stands,
  # once the page is whole (its last line drawn, the cursor below it) and
  # two looks agree.
  local seen="" last="" start=$SECONDS
  until [[ -n $seen && $seen == "$last" && $seen == *"at the DOS prompt"*"cursor at 0,23" ]]; do
    if ((SECONDS - start > 60)); then
      printf '%s\n' "$seen" >&2
      fail "the $session main screen did not settle"
    fi
    last=$seen
    sleep 0.2
    seen=$(
      tmux -S "$sock" capture-pane -e -p -t "$session" | python3 "$here/pane_cells.py"
      tmux -S "$sock" display -p -t "$session" 'cursor at #{cursor_x},#{cursor_y}'
    )
  done
  tmux -S "$sock" capture-pane -p -t "$session" >"$scratch/$session-menu-$key.txt"
  printf '%s\n' "$seen" >"$scratch/$session-seen-$key.txt"
  tmux -S "$sock" send-keys -t "$session" "$key"
  wait_for "$session" "VOSKAR-EXIT=0"
  tmux -S "$sock" capture-pane -p -t "$session" >"$scratch/$session-after-$key.txt"
  tmux -S "$sock" kill-session -t "$session"
}

# The checksum of every file of a directory but the stand-in tools, which
# are programs of their own system (VOSKAR_TOOL_DOS_NAMES, from the build).
tools_pattern=$(tr ' ' '|' <<<"${VOSKAR_TOOL_DOS_NAMES:?}" | sed 's/\./\\./g')
sums() {
  (cd "$1" && md5sum -- * | grep -v -E " ($tools_pattern)\$")
}

mkdir "$scratch/win"
"$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$scratch/win/doom" >/dev/null
sums "$scratch/win/doom" >"$scratch/fresh.sums"
if [[ -n $linux_bin ]]; then
  mkdir "$scratch/linux"
  "$linux_bin/../lib/voskar-tc/mkdemo" "$scratch/linux/doom" >/dev/null
  diff "$scratch/fresh.sums" <(sums "$scratch/linux/doom") ||
    fail "mkdemo.exe and mkdemo make different demo directories"
fi

run_voskar win "$scratch/win/doom" 2 Un-Installed
[[ -f $scratch/win/doom/DOOMEXE.EXE ]] || fail "no DOOMEXE.EXE backup after the installation"
cmp -s "$scratch/win/doom/DOOM.EXE" "$scratch/win/doom/DOOMEXE.EXE" &&
  fail "kelpo.exe and dehacked.exe left DOOM.EXE as it was"
grep -q "Inserting Strings" "$scratch/win-after-2.txt" || fail "kelpo.exe did not run"
if [[ -n $linux_bin ]]; then
  run_voskar linux "$scratch/linux/doom" 2 Un-Installed
  diff <(sums "$scratch/win/doom") <(sums "$scratch/linux/doom") ||
    fail "the installations under Windows and Linux differ"
  diff "$scratch/win-seen-2.txt" "$scratch/linux-seen-2.txt" ||
    fail "the main screens differ (characters, colours or cursor)"
  diff "$scratch/win-after-2.txt" "$scratch/linux-after-2.txt" ||
    fail "the installation screens differ"
fi

run_voskar win "$scratch/win/doom" 3 Installed
# Every file of the fresh directory is back as it was (the backups stay).
join -v1 -1 2 -2 2 <(sort -k2 "$scratch/fresh.sums") <(sums "$scratch/win/doom" | sort -k2) |
  grep . && fail "files of the demo directory missing after the round trip"
while read -r sum name; do
  [[ $(md5sum <"$scratch/win/doom/$name" | cut -d' ' -f1) == "$sum" ]] ||
    fail "$name differs after the round trip"
done <"$scratch/fresh.sums"
if [[ -n $linux_bin ]]; then
  run_voskar linux "$scratch/linux/doom" 3 Installed
  diff <(sums "$scratch/win/doom") <(sums "$scratch/linux/doom") ||
    fail "the un-installations under Windows and Linux differ"
  # A line of exactly 80 columns from a tool leaves a blank row on Wine's
  # console (it wraps at once when the line feed comes in a later write):
  # the screens are compared without blank rows.
  diff <(grep . "$scratch/win-after-3.txt") <(grep . "$scratch/linux-after-3.txt") ||
    fail "the un-installation screens differ"
  diff "$scratch/win-seen-3.txt" "$scratch/linux-seen-3.txt" ||
    fail "the main screens of the installed conversion differ (characters, colours or cursor)"
fi
echo "round_trip: install and un-install under Wine: every file as expected"
