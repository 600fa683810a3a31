#!/usr/bin/env bash
# The console's colours as cmd's COLOR left them come back when a program
# ends: after voskar.exe (a refused argument, its quickest end) and kelpo.exe
# (a table that is not there), cmd's next line is yellow on blue again, as
# "color 1e" made it. Under Wine on a console in tmux, whose pane shows the
# console's attributes as colours.
#
#   console_colours.sh WIN_BIN
set -euo pipefail

win_bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-colours.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "console_colours: $*" >&2
  tmux -S "$sock" capture-pane -e -p -t "$session" | cat -v >&2 || true
  exit 1
}

for program in "voskar.exe x" "kelpo.exe NOWHERE.STR"; do
  session=${program%%.*}
  tmux -S "$sock" new-session -d -s "$session" -x 80 -y 25 \
    "cd '$scratch' && '$wine_run' cmd /c 'color 1e & $win_bin/$program & echo AFTER-IT'; sleep 600"
  start=$SECONDS
  until tmux -S "$sock" capture-pane -p -t "$session" | grep -q "AFTER-IT"; do
    ((SECONDS - start > 120)) && fail "$program and cmd did not end within 120 s"
    sleep 0.2
  done
  # Yellow (bright brown) on blue: SGR 93 and 44, in either order.
  line=$(tmux -S "$sock" capture-pane -e -p -t "$session" | grep "AFTER-IT")
  grep -q $'\e\\[93m' <<<"$line" && grep -q $'\e\\[44m' <<<"$line" ||
    fail "after $program cmd's colours are not yellow on blue"
done
echo "console_colours: passed"
