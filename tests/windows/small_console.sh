#!/usr/bin/env bash
# kelpo.exe on a console smaller than 80x24 (a 70x20 tmux pane) under Wine:
# the size holds no work up. kelpo applies the demo's string table and ends
# with status 0, showing what fits of its screen, never the size message.
#
#   small_console.sh WIN_BIN
set -euo pipefail

win_bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-small.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "small_console: $*" >&2
  tmux -S "$sock" capture-pane -p -t small >&2 || true
  exit 1
}

"$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$scratch/doom" >/dev/null
cp "$scratch/doom/DOOM.EXE" "$scratch/DOOM.before"
# From cmd, as a console user starts it: alone on a console of its own (as a
# program started straight from bash is under Wine) it would wait for a key
# at the end.
win_kelpo=$("$wine_run" winepath -w "$win_bin/kelpo.exe" 2>/dev/null | tr -d '\r')
tmux -S "$sock" new-session -d -s small -x 70 -y 20 \
  "cd '$scratch/doom' && '$wine_run' cmd /c '$win_kelpo' kq-18.str; echo KELPO-EXIT=\$?; sleep 600"
start=$SECONDS
until tmux -S "$sock" capture-pane -p -t small | grep -q "KELPO-EXIT="; do
  ((SECONDS - start > 120)) && fail "kelpo.exe did not end within 120 s"
  sleep 0.2
done
screen=$(tmux -S "$sock" capture-pane -p -t small)
grep -q "KELPO-EXIT=0" <<<"$screen" || fail "kelpo.exe did not end with status 0"
grep -q "This needs a terminal" <<<"$screen" && fail "the size message was shown"
grep -q "Doom String Table loader by Pelmarsh" <<<"$screen" || fail "no title on the screen"
cmp -s "$scratch/DOOM.before" "$scratch/doom/DOOM.EXE" && fail "DOOM.EXE was not patched"
echo "small_console: kelpo.exe did its work on a 70x20 console"
