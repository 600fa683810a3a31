#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a bounded
# time, all at once, starting from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR]
#
# SECONDS per target defaults to 60; BUILD_DIR to build-fuzz. The seed corpus
# is only read: what the fuzzer finds goes to a work directory, and an input
# that crashes, hangs, leaks or trips a sanitizer is kept in
# BUILD_DIR/fuzz-findings/<target>/ and fails the run. Add such an input to the seed
# corpus once its fault is fixed, so that it stays a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${2:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOSKAR_FUZZ=ON -DVOSKAR_WERROR=ON >/dev/null
cmake --build "$build" --target voskar_fuzzers
# The targets, as fuzz/CMakeLists.txt lists them.
mapfile -t targets <"$build/fuzz/targets"

work=$(mktemp -d "${TMPDIR:-/tmp}/voskar-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
findings=$(cd "$build" && pwd)/fuzz-findings

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$findings/$t"
  # -timeout: an input that takes longer than 10 s counts as a hang.
  # -rss_limit_mb: one that needs more memory than this counts as a fault too.
  "$build/fuzz/$t" "$work/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$t/" \
    >"$work/$t.log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-20s %12s %8s  %s\n' target executions corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  result=passed
  wait "${pids[$i]}" || { result=FAILED; status=1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -1)
  corpus=$(find "$work/$t" -type f | wc -l)
  printf '%-20s %12s %8s  %s\n' "$t" "${runs:-?}" "$corpus" "$result"
  if [[ $result != passed ]]; then
    echo "---- $t log (last 60 lines)" >&2
    tail -n 60 "$work/$t.log" >&2
  fi
  rmdir "$findings/$t" 2>/dev/null || true
done
rmdir "$findings" 2>/dev/null || true
exit "$status"
