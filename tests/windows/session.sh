#!/usr/bin/env bash
# The shared DOSBox of a run of voskar.exe under Wine, with the stand-in
# dosbox.exe in its loop mode and the stand-in tools as DOS programs (files
# with a DOS header alone, which dosshell.exe hands to DOSBox; the stand-in
# DOSBox runs the Windows stand-in of the same name): an installation and an
# un-installation each start DOSBox at most twice while every tool runs
# through it, the backups appear and the round trip gives back every file;
# after each run no DOSBox and no keeper is left and the run's session
# directory is gone. A tool that never ends is stopped at the time limit, and
# by Ctrl-C, with its DOSBox; when the run is killed, its keeper ends DOSBox,
# and the next run removes the session left.
#
#   session.sh WIN_BIN FAKE_DOSBOX.exe
set -euo pipefail

win_bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
scratch=$(mktemp -d /tmp/voskar-session.XXXXXX)
sock="$scratch/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "session: $*" >&2
  exit 1
}

winpath() { "$wine_run" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unixpath() { "$wine_run" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# The stand-in DOSBox, its own copy, whose starts.log is this test's alone.
mkdir "$scratch/box"
cp "$2" "$scratch/box/dosbox.exe"
box=$(winpath "$scratch/box/dosbox.exe")
tools=$(winpath "$win_bin/../lib/voskar-tc")
win_voskar=$(winpath "$win_bin/voskar.exe")
log="$scratch/box/starts.log"

# A fresh demo DOOM directory whose tools are DOS programs.
doom="$scratch/doom"
fresh_doom() {
  rm -rf "$doom"
  "$wine_run" "$win_bin/../lib/voskar-tc/mkdemo.exe" "$doom" >/dev/null
  local tool
  for tool in DEHACKED DMGRAPH DMADDS; do
    printf 'MZ' >"$doom/$tool.EXE"
    head -c 62 /dev/zero >>"$doom/$tool.EXE"
  done
}
fresh_doom
(cd "$doom" && md5sum -- *) >"$scratch/fresh.sums"

screen() { tmux -S "$sock" capture-pane -p -t v; }

# Waits (polling, up to a limit) for a text on the screen.
wait_for() {
  local text=$1 limit=${2:-180} start=$SECONDS
  until screen | grep -qF -- "$text"; do
    ((SECONDS - start > limit)) && {
      screen >&2
      fail "no '$text' on the screen after ${limit}s"
    }
    sleep 0.2
  done
}

# The processes of the stand-in DOSBox and of its keeper (both have its
# configuration on their command lines).
dosbox_processes() {
  local f
  for f in /proc/[0-9]*/cmdline; do
    tr '\0' ' ' 2>/dev/null <"$f" | grep -F -- "$box" | grep -qF -- "-conf" && echo "${f%/cmdline}"
  done
  return 0
}

# Waits for every one of them to end.
wait_none_left() {
  local start=$SECONDS
  while [[ -n $(dosbox_processes) ]]; do
    ((SECONDS - start > 30)) && fail "a DOSBox or its keeper is left running: $(dosbox_processes)"
    sleep 0.2
  done
}

# The session directories DOSBox was started in, as Linux paths.
sessions() {
  sed -n 's/.*-conf \(.*dosshell-session\.[A-Z0-9]*\)\\worker\..*/\1/p' "$log" | sort -u |
    while read -r dir; do unixpath "$dir"; done
}

# Starts voskar through cmd (a console user's start; a console of its own
# would wait for a key at the end) with the stand-in DOSBox, waits for the
# main screen and presses a key. Extra settings come as NAME=value words;
# --own-console starts it alone on its console instead, as a double-click does.
start_voskar() {
  local key=$1
  shift
  local settings="VOSKAR_DOSBOX='$box' FAKE_DOSBOX_TOOLS='$tools'" s through="cmd /c"
  for s in "$@"; do
    if [[ $s == --own-console ]]; then through=""; else settings+=" $s"; fi
  done
  : >"$log"
  tmux -S "$sock" new-session -d -s v -x 80 -y 25 \
    "cd '$doom' && $settings '$wine_run' $through '$win_voskar'; echo VOSKAR-EXIT=\$?; sleep 600"
  wait_for "4) Quit"
  tmux -S "$sock" send-keys -t v "$key"
}

end_voskar() {
  tmux -S "$sock" kill-session -t v
}

# An installation or un-installation: at most two DOSBox starts, every tool
# through one of them; then nothing of the session is left.
run_through() {
  local key=$1 what=$2
  start_voskar "$key"
  wait_for "VOSKAR-EXIT=0"
  screen >"$scratch/after-$key.txt"
  end_voskar
  local starts runs
  starts=$(grep -c '^start ' "$log" || true)
  runs=$(grep -c '^run ' "$log" || true)
  echo "session: $what: $starts DOSBox start(s), $runs DOS commands"
  ((starts >= 1 && starts <= 2)) || fail "$what started DOSBox $starts times"
  ((runs >= 3)) || fail "$what ran $runs DOS commands through DOSBox"
  wait_none_left
  local dir
  for dir in $(sessions); do
    [[ -e $dir ]] && fail "the session directory $dir is left after the $what"
  done
  return 0
}

run_through 2 installation
[[ -f $doom/DOOMEXE.EXE && -f $doom/KQ-11.DEH && -f $doom/KQ-1.WAD ]] ||
  fail "the backups and the tools' files are missing after the installation"
grep -q '^run C:\\DMGRAPH.EXE ' "$log" || fail "DMGRAPH.EXE did not run through DOSBox"
cmp -s "$doom/DOOM.EXE" "$doom/DOOMEXE.EXE" && fail "DOOM.EXE was not changed"

run_through 3 un-installation
while read -r sum name; do
  [[ $(md5sum <"$doom/$name" | cut -d' ' -f1) == "$sum" ]] ||
    fail "$name differs after the round trip"
done <"$scratch/fresh.sums"

# A tool that never ends, at the time limit: stopped with its DOSBox. It is
# the run's first DOS program: the limit holds for every command, and on a
# busy machine a tool that does end may take longer than these 2 seconds under
# Wine, and be stopped in its place.
fresh_doom
start_voskar 2 VOSKAR_DOS_TIMEOUT=2 FAKE_DOSBOX_HANG=DEHACKED.EXE
wait_for "DOS program DEHACKED.EXE was stopped after 2 seconds (VOSKAR_DOS_TIMEOUT)"
wait_for "VOSKAR-EXIT="
end_voskar
wait_none_left
for dir in $(sessions); do
  [[ -e $dir ]] && fail "the session directory $dir is left after the time limit"
done

# Waits for the stand-in DOSBox to start running DMADDS.EXE.
wait_for_dmadds() {
  local start=$SECONDS
  until grep -q '^run C:\\DMADDS.EXE' "$log"; do
    ((SECONDS - start > 120)) && fail "DMADDS.EXE did not start"
    sleep 0.2
  done
}

fresh_doom
# With no limit, by Ctrl-C while it runs, on a console of voskar's own (a
# Ctrl-C on the console of cmd ends cmd): the run stops, its DOSBox too.
start_voskar 2 VOSKAR_DOS_TIMEOUT=0 FAKE_DOSBOX_HANG=DMADDS.EXE --own-console
wait_for_dmadds
tmux -S "$sock" send-keys -t v C-c
wait_for 'Ctrl-C was pressed during "DmAdds' 60
wait_for "Press any key to close this window." 60
# The wait begins by emptying the console's input: a key is pressed until
# it is taken.
start=$SECONDS
until screen | grep -qF "VOSKAR-EXIT="; do
  ((SECONDS - start > 60)) && fail "the window did not close at a key"
  tmux -S "$sock" send-keys -t v x
  sleep 0.5
done
end_voskar
wait_none_left
for dir in $(sessions); do
  [[ -e $dir ]] && fail "the session directory $dir is left after Ctrl-C"
done

fresh_doom
# A run killed while its tool runs: the keeper ends DOSBox when the run's
# process is gone, and the next run that opens a session (one that runs a
# command) removes the session left.
start_voskar 2 VOSKAR_DOS_TIMEOUT=0 FAKE_DOSBOX_HANG=DMADDS.EXE
wait_for_dmadds
killed=""
for f in /proc/[0-9]*/cmdline; do
  pid=${f#/proc/}
  pid=${pid%/cmdline}
  tr '\0' ' ' 2>/dev/null <"$f" | grep -qF -- "$win_voskar" || continue
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF -- "VOSKAR_DOSBOX=$box" || continue
  kill -KILL "$pid" && killed+=" $pid"
done
[[ -n $killed ]] || fail "no voskar.exe process to kill"
wait_none_left
end_voskar
left=$(sessions)
[[ -n $left ]] || fail "no session of the killed run"
fresh_doom
start_voskar 2
wait_for "VOSKAR-EXIT=0"
end_voskar
for dir in $left; do
  [[ -e $dir ]] && fail "the session directory $dir of a killed run is still there"
done
echo "session: passed"
