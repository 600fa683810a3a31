#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh demo), builds the programs
# without the tests in ./build-demo, installs them into ./stage, makes a fresh
# demo DOOM directory ./demo-doom and runs the Voskar TC installer in it.
#
#   ./demo.sh [--doom 1.2|1.666] [--keep]
#
#   --doom VERSION  the DOOM release the demo directory imitates (default 1.2)
#   --keep          keep an existing ./demo-doom, e.g. to un-install what an
#                   earlier run installed; without it the directory is made anew
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
doom=1.2
keep=0

usage() { sed -n '6,11s/^# \{0,1\}//p' "$0"; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --doom)
      [[ $# -ge 2 ]] || { echo "demo.sh: --doom needs a value (1.2 or 1.666)" >&2; exit 2; }
      doom="$2"
      shift 2
      ;;
    --doom=*) doom="${1#--doom=}"; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case "$doom" in
  1.2|1.666) ;;
  *) echo "demo.sh: unknown DOOM version '$doom': use 1.2 or 1.666" >&2; exit 2 ;;
esac

cd "$root"
scripts/setup.sh demo
cmake -S . -B build-demo -G Ninja -DBUILD_TESTING=OFF
cmake --build build-demo
cmake --install build-demo --prefix stage

bin="$root/stage/bin"
if [[ $keep -eq 1 && -d demo-doom ]]; then
  echo "demo.sh: keeping the existing demo-doom"
else
  rm -rf demo-doom
  # mkdemo copies the stand-in tools, which live beside it, into the directory.
  "$root/stage/lib/voskar-tc/mkdemo" demo-doom --doom "$doom"
fi

if [[ ! -x "$bin/voskar" ]]; then
  echo "demo.sh: $bin/voskar was not built" >&2
  exit 1
fi
cd demo-doom
# kelpo and dosshell, which voskar runs, come from the PATH.
PATH="$bin:$PATH" exec "$bin/voskar"
