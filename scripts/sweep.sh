#!/usr/bin/env bash
# The crash and fault sweep of voskar's runs, whole (every point, not CI's
# sample): builds BUILD_DIR (default build) with the tests, stages the
# programs, runs every case of tests/faults/fault_sweep_test JOBS at a time
# (default 4), and prints what was tried and found, and how long it took.
# The log of each case is kept in BUILD_DIR/sweep-logs/. As root it then runs
# the free race of DOOM.EXE swapped for a link while kelpo opens it (1,000
# runs of tests/faults/swap_race). Exit status 1 when a fault was found, or a
# case crashed, skipped or left no result.
#
#   scripts/sweep.sh [BUILD_DIR] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-4}

if [[ -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DBUILD_TESTING=ON >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON -DVOSKAR_WERROR=ON >/dev/null
fi
cmake --build "$build"
ctest --test-dir "$build" -R '^stage_install$' >/dev/null

bin=$build/tests/fault_sweep_test
logs=$build/sweep-logs
rm -rf "$logs"
mkdir -p "$logs"
summary=$logs/summary.txt
: >"$summary"

# The cases: "Suite." lines, then "  Case  # GetParam() = ..." lines.
mapfile -t cases < <("$bin" --gtest_list_tests | awk '
  /^[^ ]/ { suite = $1; next }
  { print suite $1 }')

began=$(date +%s)
# The command of each case is run by sh, which expands its own arguments.
# shellcheck disable=SC2016
printf '%s\n' "${cases[@]}" |
  VOSKAR_SWEEP=all VOSKAR_SWEEP_SUMMARY=$summary xargs -P "$jobs" -I{} sh -c \
    'base="$2/$(printf %s "$1" | tr / _)"
     "$0" --gtest_filter="$1" --gtest_output="xml:$base.xml" >"$base.log" 2>&1
     echo $? >"$base.status"' \
    "$bin" {} "$logs"
took=$(($(date +%s) - began))

sort "$summary"
awk -v took="$took" -v cases="${#cases[@]}" '
  { for (i = 1; i <= NF; i++) {
      if ($(i + 1) == "points") tried += $i
      if ($(i + 1) == "faults") found += $i
      if ($(i + 1) == "missed,") missed += $i } }
  END { printf "sweep: %d cases, %d points tried, %d faults found, %d missed, %d s in all\n",
               cases, tried, found, missed, took
        if (NR < cases) printf "sweep: %d cases gave no summary (see their logs)\n", cases - NR }
' "$summary"
# Each case must have ended by itself with status 0 and a result of gtest's
# that it passed: a case killed by a signal, one that ended without writing
# its result (a crash of the test program) or one that skipped is a fault of
# the sweep too, not only a "Failure" in its log.
bad=0
for c in "${cases[@]}"; do
  base="$logs/$(printf %s "$c" | tr / _)"
  status=$(cat "$base.status" 2>/dev/null || echo none)
  why=""
  if [[ $status == none ]]; then
    why="never ran"
  elif ((status > 128)); then
    why="killed by signal $((status - 128))"
  elif [[ ! -s $base.xml ]]; then
    why="ended with status $status and no result"
  elif grep -q '<failure' "$base.xml"; then
    why="failed"
  elif ! grep -q 'result="completed"' "$base.xml"; then
    why="gave no passing result (skipped?)"
  elif [[ $status != 0 ]]; then
    why="ended with status $status"
  fi
  if [[ -n $why ]]; then
    echo "sweep: $c $why (see $base.log)"
    bad=1
  fi
done
if [[ $(id -u) == 0 ]]; then
  "$build/tests/swap_race" "$build/stage/bin/kelpo" 1000 || bad=1
else
  echo "sweep: the swap race needs root (a file outside that only root may write); not run"
fi
exit "$bad"
