#!/usr/bin/env bash
# The programs' plain lines name a path outside ASCII as it is: on a console
# of code page 437 (cmd's "chcp 437", the code page of a western Windows)
# the pane shows "Jörg Ørsted", and the console's code page is still 437
# afterwards; redirected to a file, the same line is in code page 437 with
# "?" for the "Ø" it lacks. Each case is a line of printf's (mkdemo's
# result) or of an iostream (kelpotab's refusal of a table that is not
# there). Under Wine on a console in tmux.
#
#   console_text.sh WIN_BIN
set -euo pipefail

win_bin=$(cd "$1" && pwd)
tools="$win_bin/../lib/voskar-tc"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-text.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/Jörg Ørsted/Downloads"
# cmd takes the path from the environment, in a batch file of ASCII.
folder='Z:'$(tr / '\\' <<<"$scratch")'\Jörg Ørsted\Downloads'
export VOSKAR_FOLDER=$folder

fail() {
  echo "console_text: $*" >&2
  tmux -S "$sock" capture-pane -p -t "$session" >&2 || true
  exit 1
}

# In a tmux pane, cmd runs the batch file; the pane is read once cmd is done.
run_batch() {
  tmux -S "$sock" kill-session -t "$session" 2>/dev/null || true
  printf '@echo off\r\nchcp 437 >nul\r\n%s\r\nchcp\r\necho AFTER-IT\r\n' "$1" >"$scratch/run.bat"
  rm -rf "$scratch/Jörg Ørsted/Downloads/DOOM" "$scratch/out.txt"
  tmux -S "$sock" new-session -d -s "$session" -x 200 -y 25 \
    "cd '$scratch' && '$wine_run' cmd /c run.bat; sleep 600"
  local start=$SECONDS
  until tmux -S "$sock" capture-pane -p -t "$session" | grep -q "AFTER-IT"; do
    ((SECONDS - start > 120)) && fail "$session and cmd did not end within 120 s"
    sleep 0.2
  done
}

# name | the command line | the text that names the path
cases=(
  "mkdemo|$tools/mkdemo.exe \"%VOSKAR_FOLDER%\\DOOM\"|demo directory in $folder\\DOOM"
  "kelpotab|$win_bin/kelpotab.exe show \"%VOSKAR_FOLDER%\\KQ.STR\"|cannot open $folder\\KQ.STR"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r session command expected <<<"$entry"
  run_batch "$command"
  screen=$(tmux -S "$sock" capture-pane -p -J -t "$session")
  grep -qF "$expected" <<<"$screen" || fail "$session: the console does not show '$expected'"
  grep -q ": 437" <<<"$screen" || fail "$session: the console's code page is no longer 437"

  # Redirected: code page 437's bytes, "?" for what it lacks.
  run_batch "$command >out.txt 2>&1"
  in_437=$(sed $'s/ö/\x94/; s/Ø/?/' <<<"$expected")
  LC_ALL=C grep -qF "$in_437" "$scratch/out.txt" ||
    fail "$session: the file does not hold '$expected' in code page 437: $(cat -v "$scratch/out.txt")"
done
echo "console_text: passed"
