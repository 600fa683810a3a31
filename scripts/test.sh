#!/usr/bin/env bash
# The test command: installs what the tests need (scripts/setup.sh test), then
# builds everything in ./build with warnings as errors and runs every test.
#
#   scripts/test.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON -DVOSKAR_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j4 "$@"
