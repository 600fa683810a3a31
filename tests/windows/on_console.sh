#!/usr/bin/env bash
# Runs a Windows test program under Wine on a console (an 80x25 tmux pane),
# for the tests that need one: keys and screen cells through the Console API.
# Exits with the program's status; on a failure, shows the screen and the
# test report.
#
#   on_console.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-console.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

# The program's own output goes to a file; the console is the tests' screen.
printf -v command '%q ' "$wine_run" "$@"
tmux -S "$sock" new-session -d -s console -x 80 -y 25 \
  "$command >'$scratch/output' 2>&1; echo \$? >'$scratch/status'; sleep 600"
start=$SECONDS
until [[ -s $scratch/status ]]; do
  if ((SECONDS - start > 120)); then
    echo "on_console: $1 did not end within 120 s" >&2
    tmux -S "$sock" capture-pane -p -t console >&2
    exit 1
  fi
  sleep 0.2
done
status=$(cat "$scratch/status")
cat "$scratch/output"
if [[ $status != 0 ]]; then
  echo "on_console: the screen at the end:" >&2
  tmux -S "$sock" capture-pane -p -t console >&2
fi
exit "$status"
