#!/usr/bin/env bash
# The crash and fault sweep of voskar's runs, whole (every point, not CI's
# sample): builds BUILD_DIR (default build) with the tests, stages the
# programs, runs every case of tests/faults/fault_sweep_test JOBS at a time
# (default 4), and prints what was tried and found, and how long it took.
# The log of each case is kept in BUILD_DIR/sweep-logs/. As root it then runs
# the free race of DOOM.EXE swapped for a link while kelpo opens it (1,000
# runs of tests/faults/swap_race). Exit status 1 when a fault was found.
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
    'log="$2/$(printf %s "$1" | tr / _).log"; "$0" --gtest_filter="$1" >"$log" 2>&1 || true' \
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
grep -l 'FAILED\|Failure' "$logs"/*.log 2>/dev/null | sed 's/^/sweep: faults in /' || true
raced=0
if [[ $(id -u) == 0 ]]; then
  "$build/tests/swap_race" "$build/stage/bin/kelpo" 1000 || raced=1
else
  echo "sweep: the swap race needs root (a file outside that only root may write); not run"
fi
! grep -q 'Failure' "$logs"/*.log && [[ $raced == 0 ]]
