#!/usr/bin/env bash
# Builds the whole project with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (VOSKAR_SANITIZE) and runs every test under them.
#
#   scripts/sanitize.sh [BUILD_DIR] [-- CTEST_ARGS...]
#
# BUILD_DIR defaults to build-sanitize. Most programs run inside tmux, where
# whatever they write to standard error is lost with the pane; so every
# sanitizer report goes to a file of its own in a log directory as well, and the
# run fails when any report was written, even if every test passed. ctest's
# JUnit report is BUILD_DIR/Testing/junit/results.xml.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-sanitize
if [[ $# -gt 0 && $1 != "--" ]]; then
  build=$1
  shift
fi
[[ ${1:-} == "--" ]] && shift
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOSKAR_SANITIZE=ON -DVOSKAR_WERROR=ON -DVOSKAR_FAULT_SWEEP=OFF >/dev/null
cmake --build "$build"

logs=$(mktemp -d "${TMPDIR:-/tmp}/voskar-sanitize.XXXXXX")
# halt_on_error: the first report ends the program, whichever sanitizer made it.
# log_path: each process writes its reports to <prefix>.<pid>.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="log_path=$logs/lsan"

status=0
mkdir -p "$build/Testing/junit"
ctest --test-dir "$build" --output-on-failure -j"$jobs" \
  --output-junit "$(realpath "$build")/Testing/junit/results.xml" "$@" || status=$?

shopt -s nullglob
reports=("$logs"/*)
if ((${#reports[@]} > 0)); then
  echo "sanitizer reports (${#reports[@]}):" >&2
  for r in "${reports[@]}"; do
    echo "==== $r" >&2
    cat "$r" >&2
  done
  status=1
else
  echo "no sanitizer reports"
  rm -rf "$logs"
fi
exit "$status"
