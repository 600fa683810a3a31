#!/usr/bin/env bash
# The test command: installs what the tests need (scripts/setup.sh test), then
# builds everything in ./build with warnings as errors and runs every test
# (scripts/run-tests.sh: run by root, the tests labelled root as root and all
# the others as an ordinary user).
#
#   scripts/test.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON -DVOSKAR_WERROR=ON
cmake --build build
scripts/run-tests.sh build "$@"
