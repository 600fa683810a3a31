#!/usr/bin/env bash
# Runs the tests of a build. Run by root, it runs them as both kinds of user
# meet them: the programs staged, then the tests labelled root (files of
# another owner, a tmpfs of their own) as root, then every other test as an
# ordinary user (scripts/as-user.sh), whom file modes bind as root they do
# not. Run by anyone else, every test runs once as that user (the root tests
# skip, saying so). ctest's JUnit reports go to BUILD_DIR/Testing/junit/, for
# scripts/check-results.py.
#
#   scripts/run-tests.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
jobs=(-j4)
junit=$(realpath -m "$build")/Testing/junit
rm -rf "$junit"
mkdir -p "$junit"

if [[ $(id -u) != 0 ]]; then
  exec ctest --test-dir "$build" --output-on-failure "${jobs[@]}" \
    --output-junit "$junit/all.xml" "$@"
fi

# The ordinary user must reach the tree (a clone under root's home, mode 0700,
# is out of reach): better no run than one that quietly stays root.
if ! scripts/as-user.sh test -r "$(realpath "$build")/CTestTestfile.cmake"; then
  echo "run-tests: the ordinary user cannot read $build; put the tree where other users" \
    "can read it" >&2
  exit 1
fi

# The staging every test needs, once, by root: the ordinary user reads it.
ctest --test-dir "$build" --output-on-failure -R '^stage_install$' \
  --output-junit "$junit/stage.xml"
status=0
ctest --test-dir "$build" --output-on-failure "${jobs[@]}" -L '^root$' -FS staged \
  --output-junit "$junit/root.xml" "$@" || status=$?
# The user writes only ctest's own records in the build, and its report.
scripts/as-user.sh --writable "$build/Testing/Temporary" --writable "$junit" \
  ctest --test-dir "$build" --output-on-failure "${jobs[@]}" -LE '^root$' -E '^stage_install$' \
  -FS staged --output-junit "$junit/user.xml" "$@" || status=$?
exit "$status"
