#!/usr/bin/env bash
# voskar.exe as Windows users start it, under Wine on a console in tmux:
# copied alone into a DOOM directory whose name has a blank and letters
# outside ASCII, with no dosshell.exe or kelpo.exe anywhere near it.
# - Started on a console of its own (as a double-click starts it), it
#   installs (the interpreter's REN and DEL and kelpo run from voskar.exe
#   itself), ends with "Press any key to close this window." and stays until
#   a key is pressed; no VOSKAR.RUN is left and no program is added.
# - Started from cmd, it un-installs and ends at once, without that line;
#   every file of the DOOM directory is back as it was (the backups stay).
# - A refusal on a console of its own waits the same way.
# - dosshell.exe, kelpotab.exe and mkdemo.exe double-clicked wait the same way.
#
#   alone_in_doom.sh WIN_BIN
set -euo pipefail

win_bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-alone.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
doom="$scratch/Jörg's DOOM"

fail() {
  echo "alone_in_doom: $*" >&2
  exit 1
}

screen() {
  tmux -S "$sock" capture-pane -p -t "$1"
}

# Waits (polling, up to a limit) for a text on the pane of a session.
wait_for() {
  local session=$1 text=$2 limit=${3:-180}
  local start=$SECONDS
  until screen "$session" | grep -qF -- "$text"; do
    if ((SECONDS - start > limit)); then
      screen "$session" >&2
      fail "no '$text' on the $session screen after ${limit}s"
    fi
    sleep 0.2
  done
}

# Keys typed in the short pause before a wait for a key are thrown away:
# presses until the text appears.
press_until() {
  local session=$1 text=$2
  for _ in $(seq 300); do
    screen "$session" | grep -qF -- "$text" && return 0
    tmux -S "$sock" send-keys -t "$session" x
    sleep 0.2
  done
  wait_for "$session" "$text" 1
}

# Starts voskar.exe of the DOOM directory in a session: "own" on a console of
# its own, "cmd" from cmd /c.
start() {
  local session=$1 how=$2 dir=$3
  shift 3
  local run="'$wine_run' voskar.exe"
  [[ $how == cmd ]] && run="'$wine_run' cmd /c voskar.exe"
  tmux -S "$sock" new-session -d -s "$session" -x 80 -y 25 \
    "cd \"$dir\" && env $* $run; echo VOSKAR-EXIT=\$?; sleep 600"
}

sums() {
  (cd "$1" && md5sum -- * | grep -v ' voskar\.exe$')
}

"$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$doom" >/dev/null
cp "$win_bin/voskar.exe" "$doom/"
sums "$doom" >"$scratch/fresh.sums"

# A double-click: the installation, then the window stays.
start own own "$doom" -u COMSPEC
wait_for own "4) Quit"
tmux -S "$sock" send-keys -t own 2
wait_for own "Press any key to close this window."
screen own | grep -q "Inserting Strings" || fail "kelpo did not run from voskar.exe"
screen own | grep -q "VOSKAR-EXIT" && fail "voskar.exe ended without waiting for a key"
[[ -f $doom/DOOMEXE.EXE && -f $doom/DOOM.BAT ]] || fail "the installation did not finish"
[[ -e $doom/VOSKAR.RUN ]] && fail "VOSKAR.RUN was left after the installation"
ls "$doom" | grep -i -E '^(dosshell|kelpo)\.exe$' && fail "programs were added to the DOOM directory"
press_until own "VOSKAR-EXIT=0"

# From cmd: the un-installation ends at once.
start cmd cmd "$doom" -u COMSPEC
wait_for cmd "Current Voskar TC Status: Installed."
wait_for cmd "4) Quit"
tmux -S "$sock" send-keys -t cmd 3
wait_for cmd "VOSKAR-EXIT=0"
screen cmd | grep -q "close this window" && fail "voskar.exe from cmd waited for a key"
# Every file of the fresh directory is back as it was (the backups stay).
while read -r sum name; do
  [[ -f $doom/$name && $(md5sum <"$doom/$name" | cut -d' ' -f1) == "$sum" ]] ||
    fail "$name is not as it was after the un-installation"
done <"$scratch/fresh.sums"

# A refusal (no DOOM files) on a console of its own waits too; status 1.
mkdir "$scratch/empty"
cp "$win_bin/voskar.exe" "$scratch/empty/"
start refusal own "$scratch/empty" -u COMSPEC
wait_for refusal "Press any key to close this window."
screen refusal | grep -q "VOSKAR-EXIT" && fail "the refusal ended without waiting for a key"
press_until refusal "VOSKAR-EXIT=1"
[[ -e $scratch/empty/VOSKAR.RUN ]] && fail "VOSKAR.RUN was left by a refusal"

# The other programs a user may double-click (dosshell.exe, which the README
# has them start, kelpotab.exe, mkdemo.exe), started with nothing to do: the
# usage, then the same line and the wait; from cmd they end at once.
for program in bin/dosshell.exe bin/kelpotab.exe lib/voskar-tc/mkdemo.exe; do
  session=$(basename "$program" .exe)
  tmux -S "$sock" new-session -d -s "$session" -x 80 -y 25 \
    "cd '$scratch' && '$wine_run' '$win_bin/../$program'; echo PROGRAM-EXIT=\$?; sleep 600"
  wait_for "$session" "Press any key to close this window."
  screen "$session" | grep -qi "usage" || fail "$program showed no usage before the line"
  screen "$session" | grep -q "PROGRAM-EXIT" && fail "$program ended without waiting for a key"
  press_until "$session" "PROGRAM-EXIT="
  screen "$session" | grep -q "PROGRAM-EXIT=0" && fail "$program with nothing to do ended with 0"
  tmux -S "$sock" new-session -d -s "$session-cmd" -x 80 -y 25 \
    "cd '$win_bin/../$(dirname "$program")' && '$wine_run' cmd /c $(basename "$program"); echo PROGRAM-EXIT=\$?; sleep 600"
  wait_for "$session-cmd" "PROGRAM-EXIT="
  screen "$session-cmd" | grep -q "close this window" && fail "$program from cmd waited for a key"
done

echo "alone_in_doom: passed"
