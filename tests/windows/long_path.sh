#!/usr/bin/env bash
# voskar.exe alone in a DOOM directory whose path (as Windows names it) is
# just under the limit of a directory: it starts itself again for its
# entries (the interpreter, which starts the loader from the same program),
# and the installation runs to its end. Under Wine on a console in tmux, for
# each length of the table.
#
#   long_path.sh WIN_BIN
set -euo pipefail

win_bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-long.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "long_path: $*" >&2
  tmux -S "$sock" capture-pane -p -t "$session" >&2 || true
  exit 1
}

wait_for() {
  local text=$1 start=$SECONDS
  until tmux -S "$sock" capture-pane -p -t "$session" | grep -qF -- "$text"; do
    ((SECONDS - start > 240)) && fail "no '$text' on the screen after 240 s"
    sleep 0.2
  done
}

# The directory's path on drive Z:, made N characters long by folders of 50.
doom_of_length() {
  local dir="$scratch/$1" windows
  while :; do
    windows="Z:$(tr / '\\' <<<"$dir")"
    local left=$(($1 - ${#windows} - 1))
    if ((left > 60)); then
      dir="$dir/$(printf 'a%.0s' $(seq 50))"
    else
      dir="$dir/$(printf 'D%.0s' $(seq "$left"))"
      break
    fi
  done
  echo "$dir"
}

for length in 250 258; do
  session="len$length"
  doom=$(doom_of_length "$length")
  windows="Z:$(tr / '\\' <<<"$doom")"
  ((${#windows} == length)) || fail "the directory is ${#windows} characters, not $length"
  "$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$doom" >/dev/null
  cp "$win_bin/voskar.exe" "$doom/"
  tmux -S "$sock" new-session -d -s "$session" -x 80 -y 25 \
    "cd '$doom' && env -u COMSPEC '$wine_run' voskar.exe; echo VOSKAR-EXIT=\$?; sleep 600"
  wait_for "4) Quit"
  tmux -S "$sock" send-keys -t "$session" 2
  wait_for "Press any key to close this window."
  screen=$(tmux -S "$sock" capture-pane -p -t "$session")
  grep -q "Illegal function call" <<<"$screen" && fail "$length characters: a command did not start"
  grep -q "Inserting Strings" <<<"$screen" || fail "$length characters: kelpo did not run"
  [[ -f $doom/DOOMEXE.EXE && -f $doom/DOOM.BAT && ! -e $doom/VOSKAR.RUN ]] ||
    fail "$length characters: the installation did not finish"
  # Keys typed in the short pause before the wait are thrown away: pressed
  # until it ends.
  start=$SECONDS
  until tmux -S "$sock" capture-pane -p -t "$session" | grep -q "VOSKAR-EXIT=0"; do
    ((SECONDS - start > 240)) && fail "$length characters: voskar.exe did not end with 0"
    tmux -S "$sock" send-keys -t "$session" x
    sleep 0.2
  done
done
echo "long_path: passed"
